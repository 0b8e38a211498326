#include "sieve/sievecommand.h"

int main(int argc, char** argv) { return halvex::RunSieveCommand(argc, argv); }
