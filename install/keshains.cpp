/*
 * Hands the command line to the agent installer's sequence, which never returns.
 */
#include "install/startup.h"

int main(int argc, char** argv) { inst::AgentInstallMain(argc, argv); }
