/*
 * Creates and removes the product's desktop folder and the objects in it. The public functions
 * choose the objects, by number for creation and by id for removal, and the two helpers go through
 * that list over one desktop connection, which they close before returning. Order matters in both
 * directions: the folder is created first, since the other objects are placed in it, and destroyed
 * last.
 */
#include "install/desktop.h"

#include <vector>

#include "hrxinst/desktop.h"
#include "install/messages.h"
#include "install/run_state.h"

namespace inst {

namespace {

struct ObjectDef {
    int number;
    const char* cls;
    const char* title;  // null: the product title is not used, the shadow has none
    const char* location;
    const char* id;
};

// Rows stay in number order without gaps, because create() takes row n - 1 for object n: 4 gives
// the fourth row, QUILLON Agent.
const ObjectDef kObjects[] = {
    {1, "DTFolder", "QUILLON", "<DT_DESKTOP>", "<DT_KESH_FOLDER>"},
    {2, "DTShadow", "", "<DT_KESH_FOLDER>", "<DT_KESH_README>"},
    {3, "DTProgram", "User's Guide", "<DT_KESH_FOLDER>", "<DT_KESH_BOOK>"},
    {4, "DTProgram", "QUILLON Agent", "<DT_KESH_FOLDER>", "<DT_KESH_AGENT>"},
    {5, "DTProgram", "QUILLON Editor", "<DT_KESH_FOLDER>", "<DT_KESH_VORN>"},
    {6, "DTProgram", "QUILLON Server", "<DT_KESH_FOLDER>", "<DT_KESH>"},
};

Irc create(const std::string& target, const std::vector<int>& numbers) {
    const RunState& r = run();
    hrxinst::Desktop desk;
    if (desk.connect() != hrx::NO_ERROR) {
        ShowMessage(71, {r.title});
        return IRC_UNEXPECTED;
    }
    Irc result = IRC_OK;
    for (int n : numbers) {
        const ObjectDef& o = kObjects[n - 1];
        // A shadow left by an earlier installation is removed first; there may be none, so the
        // result is ignored.
        if (n == 2) desk.destroy(o.id);
        const hrx::APIRET rc =
            desk.create(o.cls, o.title, DesktopSetup(n, target), o.location, true);
        if (!rc) continue;
        if (n == 1) {
            ShowMessage(71, {r.title});
            LogMessage(16, {"create_object", o.id, std::to_string(rc)});
            result = MapReturnCode(rc);
            break;
        }
        // The installation can do without the README shadow: its failure is logged and the
        // remaining objects are still created, whereas a failure of another object ends the loop
        // and keeps what was created so far.
        if (n == 2) {
            LogMessage(63, {"README.TXT", r.title});
            LogMessage(16, {"create_object", o.id, std::to_string(rc)});
            continue;
        }
        ShowMessage(63, {o.title, r.title});
        LogMessage(16, {"create_object", o.id, std::to_string(rc)});
        result = MapReturnCode(rc);
        break;
    }
    desk.disconnect();
    return result;
}

Irc destroy(const std::vector<const char*>& ids) {
    const RunState& r = run();
    hrxinst::Desktop desk;
    if (desk.connect() != hrx::NO_ERROR) {
        ShowMessage(64, {r.title, r.title});
        return IRC_UNEXPECTED;
    }
    for (const char* id : ids) {
        hrxinst::DesktopObject o;
        // An object that is already gone is skipped, and a failing destroy does not stop the rest
        // or change the return code.
        if (desk.find(id, o) == hrx::NO_ERROR) desk.destroy(id);
    }
    desk.disconnect();
    return IRC_OK;
}

}  // namespace

std::string DesktopSetup(int number, const std::string& t) {
    const std::string ts = t + "\\";
    // `ts` ends in a backslash for file names, while STARTUPDIR takes `t` without it: C:\VEKQN
    // gives EXENAME=C:\VEKQN\QNAGENT.EXE and STARTUPDIR=C:\VEKQN.
    auto program = [&](const char* exe, const char* id) {
        return "EXENAME=" + ts + exe + ";OBJECTID=" + id + ";STARTUPDIR=" + t + ";ICONFILE=" + ts +
               "quilx.ico";
    };
    switch (number) {
        case 1:
            return "OBJECTID=<DT_KESH_FOLDER>;ICONFILE=" + ts + "QNFOLD.ICO;TEMPLATE=NO";
        case 2:
            return "OBJECTID=<DT_KESH_README>;SHADOWID=" + ts + "README.TXT";
        case 3:
            return "EXENAME=VIEW.EXE;OBJECTID=<DT_KESH_BOOK>;STARTUPDIR=" + t +
                   ";PARAMETERS=qnguide.inf";
        case 4:
            return program("QNAGENT.EXE", "<DT_KESH_AGENT>");
        case 5:
            return program("QNEDITOR.EXE", "<DT_KESH_VORN>");
        case 6:
            return program("QNSERVER.EXE", "<DT_KESH>");
        default:
            return "";
    }
}

Irc CreateDesktopObjects(const std::string& target) { return create(target, {1, 2, 3, 4, 5, 6}); }
Irc CreateAgentDesktopObjects(const std::string& target) { return create(target, {1, 2, 4}); }

Irc DestroyDesktopObjects() {
    return destroy({"<DT_KESH>", "<DT_KESH_BOOK>", "<DT_KESH_VORN>", "<DT_KESH_README>",
                    "<DT_KESH_AGENT>", "<DT_KESH_FOLDER>"});
}
Irc DestroyAgentDesktopObjects() { return destroy({"<DT_KESH_AGENT>", "<DT_KESH_FOLDER>"}); }

}  // namespace inst
