// VelmarMap: the whole program is app::run_program.
#include "app/program.h"

int main(int argc, char** argv) { return velmar::app::run_program(argc, argv); }
