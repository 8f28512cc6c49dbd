/* The compiler's start files are not linked into the board build's
 * programs; this is the handle that marks the destructors registered by the
 * program itself. */
__attribute__((visibility("hidden"))) void* __dso_handle = &__dso_handle;
