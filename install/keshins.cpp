/*
 * Hands the command line to the server installer's sequence, which never returns.
 */
#include "install/startup.h"

int main(int argc, char** argv) { inst::InstallMain(argc, argv); }
