#include "core/program_values.h"

#include <exception>

int main(int, char**) {
    try {
        fix_program_values();
    } catch (...) {
        return 1;
    }
    return 0;
}
