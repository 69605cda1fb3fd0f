// The desktop application's executable.
#include "desktop/app/run.hpp"

int main(int argc, char** argv) { return orvane_app_lib::run(argc, argv); }
