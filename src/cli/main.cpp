/*
 * Hands the command line to TilesMain and returns its exit status.
 */
#include "cli/tilescommand.h"

int main(int argc, char** argv) { return halvex::TilesMain(argc, argv); }
