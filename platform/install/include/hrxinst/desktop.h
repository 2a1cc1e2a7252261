// The host desktop: an object store in the machine directory.
//
// An object has a class ("DTFolder", "DTProgram" or "DTShadow"), a title, a set-up string of
// KEY=value pairs separated by ";", a location (the id of the folder that holds it, or
// "<DT_DESKTOP>", the desktop itself, which always exists) and an object id in angle brackets,
// given as OBJECTID= in the set-up string. The store is the file DESKTOP/OBJECTS.DAT of the
// machine directory ($QUILLON_MACHINE), one object a line; every change reads, changes and
// atomically replaces it under an exclusive lock of DESKTOP/LOCK, so that programs of one machine
// see each other's changes whole.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "hrx/codes.h"

namespace hrxinst {

using hrx::APIRET;

struct DesktopObject {
    std::string id;        // "<DT_KESH>"
    std::string cls;       // "DTProgram"
    std::string title;     // may be empty (shadows)
    std::string location;  // "<DT_DESKTOP>" or a folder's id
    std::string setup;     // as given at creation
};

// The value of KEY in a set-up string ("" when absent); keys compare without regard to case.
// Threads: any.
std::string setup_value(std::string_view setup, std::string_view key);

// A connection to the machine's desktop.
class Desktop {
public:
    // Connects: the store's directory is made when missing. ERROR_PATH_NOT_FOUND when the
    // machine directory cannot hold it, or the code of the failed creation.
    // Threads: any; one Desktop object per thread.
    APIRET connect();
    void disconnect();
    bool connected() const { return connected_; }

    // Creates an object; with `replace` an object of the same id is replaced (a replaced folder
    // keeps the objects in it). ERROR_INVALID_PARAMETER for an unknown class or a set-up string
    // without OBJECTID=<...>; ERROR_PATH_NOT_FOUND when the location does not exist (or is no
    // folder); ERROR_DUPLICATE_NAME when the id exists and `replace` is false;
    // ERROR_FILE_NOT_FOUND for a shadow whose SHADOWID= names a file that does not exist;
    // ERROR_INVALID_HANDLE when not connected; the code of a failed store access.
    APIRET create(std::string_view cls, std::string_view title, std::string_view setup,
                  std::string_view location, bool replace);
    // The object of `id`; ERROR_FILE_NOT_FOUND when there is none.
    APIRET find(std::string_view id, DesktopObject& out);
    // Destroys the object of `id`, a folder with everything in it; ERROR_FILE_NOT_FOUND when
    // there is none.
    APIRET destroy(std::string_view id);
    // Every object, in the order of creation.
    APIRET list(std::vector<DesktopObject>& out);

private:
    bool connected_ = false;
};

// The store's text form: one object a line, its fields id, class, location, title and set-up
// string separated by TAB, with "\\", "\t", "\n" and "\r" escaping those bytes inside a field.
// parse_desktop gives ERROR_INVALID_PARAMETER for a damaged line (a wrong field count, a bad
// escape) and leaves in `out` the objects before it.
// Threads: any.
std::string format_desktop(const std::vector<DesktopObject>& objects);
APIRET parse_desktop(std::string_view text, std::vector<DesktopObject>& out);

}  // namespace hrxinst
