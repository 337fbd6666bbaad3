// A module for the binding tests: one C entry point.
extern "C" __attribute__((visibility("default"))) int TestEntryPoint() { return 42; }
