// A library for the binder's tests without the log entry.
extern "C" __attribute__((visibility("default"))) int BinderTestAdd(int a, int b) { return a + b; }
