/*
 * Folds host error numbers into the installers' smaller set of codes: several numbers share one
 * code, only 0 gives IRC_OK, and an unlisted number such as 1 gives IRC_UNEXPECTED.
 */
#include "install/codes.h"

namespace inst {

Irc MapReturnCode(hrx::APIRET e) {
    switch (e) {
        case 0:
            return IRC_OK;
        case 2:
        case 18:
        case 259:
            return IRC_FILE_MISSING;
        case 3:
        case 5:
        case 15:
        case 110:
            return IRC_PATH;
        case 21:
            return IRC_NOT_READY;
        case 29:
        case 30:
        case 31:
            return IRC_IO;
        case 32:
        case 33:
            return IRC_SHARING;
        case 112:
            return IRC_NO_SPACE;
        default:
            return IRC_UNEXPECTED;
    }
}

}  // namespace inst
