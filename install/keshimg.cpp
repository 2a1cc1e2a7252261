/*
 * Hands the command line unchanged to the image builder's sequence.
 */
#include "install/image.h"

int main(int argc, char** argv) { inst::ImageMain(argc, argv); }
