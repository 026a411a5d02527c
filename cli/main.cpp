#include "cli/cli.h"

int main(int argc, char** argv) {
    return qbcli::run(argc, argv);
}
