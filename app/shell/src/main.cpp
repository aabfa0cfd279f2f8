#include "lifecycle.hpp"

int main() { qs::run(); }
