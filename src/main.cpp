/*
 * Passes the command line unchanged to `run_app`, whose result becomes the process's exit status.
 */
#include "lib.hpp"

int main(int argc, char** argv) { return tavrelo::run_app(argc, argv); }
