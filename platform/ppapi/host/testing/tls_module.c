/* A loaded module with a few bytes of thread-local storage: each thread that
 * touches it gets a dynamic TLS block of its own from the C library's malloc,
 * as the plug-in and the system libraries a host loads do. */
__thread long kolvane_tls_module_slot[2];

long* kolvane_tls_module_slot_of_this_thread(void) { return kolvane_tls_module_slot; }
