// blv-host: the bridge host that the mail client starts for the program's add-on.
#include <string>
#include <vector>

#include "entry.h"

int main(int argc, char** argv) { return blv::bridge::Main(std::vector<std::string>(argv, argv + argc)); }
