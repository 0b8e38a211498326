/*
 * Runs the sieve command after descriptor setup, returning its status as the process's.
 */
#include "platform/process.h"
#include "sieve/sievecommand.h"

int main(int argc, char** argv) {
  halvex::EnsureStandardDescriptors();
  return halvex::RunSieveCommand(argc, argv);
}
