#include "main/entry.hpp"

int main(int argc, char** argv) { return cti::app::run_cli_entry(argc, argv); }
