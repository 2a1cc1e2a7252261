// zrtrace2: shows and changes the trace switches of every running process of the computer and
// rewrites the trace configuration file. The exit code is the trace command's result.
#include "zrtrace.h"

int main(int argc, char** argv) {
    int r;
    {
        Trace_Class trace(0);  // never empties the trace file, even as the first object
        r = TraceFix(&trace, argc, argv);
    }
    return r;
}
