// The Quorvaned executable: node daemon and command-line client.
#include <string>
#include <vector>

#include "cmd/Quorvaned/quorvaned.h"

int main(int argc, char** argv) { return cmd::quorvaned::Run(std::vector<std::string>(argv + 1, argv + argc)); }
