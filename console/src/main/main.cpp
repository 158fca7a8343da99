/*
 * Process entry: returns run_cli_entry's status, using the default waits.
 */
#include "main/entry.hpp"

int main(int argc, char** argv) { return cti::main::run_cli_entry(argc, argv); }
