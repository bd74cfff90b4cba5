/* Our options for Duktape, included at the override point of the package's
 * duk_config.h (see CMakeLists.txt). Plain C: duktape.c is compiled as C.
 *
 * Speed: building Duktape here at -O2 already makes it faster than the
 * packaged library (a bridge-like round trip of five evaluations -38%,
 * JSON.stringify + JSON.parse of 1 MB of records -23%, compiling brivel.js
 * -50%, CPU time, best of four runs). Options measured on top of that:
 *   DUK_USE_JSON_STRINGIFY_FASTPATH  JSON -20%, round trip -5%: kept;
 *   DUK_USE_FASTINT                  within the noise (integer loop -3%,
 *                                    round trip +1%): left out;
 *   -O3 instead of -O2               within the noise: left out.
 * DUK_USE_FAST_REFCOUNT_DEFAULT, DUK_USE_ARRAY_FASTPATH,
 * DUK_USE_ARRAY_PROP_FASTPATH, DUK_USE_HOBJECT_HASH_PART and the JSON
 * decoding fast paths are already on in the package's configuration.
 * Options that trade safety for speed (DUK_USE_VALSTACK_UNSAFE) stay off. */
#if !defined(ZOLVAN_DUK_OPTIONS_H)
#define ZOLVAN_DUK_OPTIONS_H

/* The script budget: Duktape asks this every 256k bytecode instructions
 * whether the running script is over its time; a true answer throws a
 * RangeError that keeps being thrown until the script has left the engine
 * (see exec_budget.h; budget_hooks.h adds the checks inside native code and
 * zolvan__budget_timeout, which notes where the script was the first time;
 * it is expanded inside Duktape's executor, where `thr` is the thread). */
#if defined(__cplusplus)
extern "C" {
#endif
int zolvan_duk_exec_timeout_check(void *udata);
#if defined(__cplusplus)
}
#endif
#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) zolvan__budget_timeout(thr, (udata))

#define DUK_USE_JSON_STRINGIFY_FASTPATH

#endif
