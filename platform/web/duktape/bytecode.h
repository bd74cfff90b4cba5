/* Bytecode of compiled functions, loaded as compiling the source would give
 * them. Plain C, for duktape_build.c and the engine. */
#if !defined(ZOLVAN_DUK_BYTECODE_H)
#define ZOLVAN_DUK_BYTECODE_H

#include "duktape.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* duk_load_function (the buffer on top becomes the function), then the
 * function and the templates inside it are made as the compiler makes them
 * (no empty own "name", bare templates), so the functions made from them
 * have the own properties that compiling the dumped source gives. Only load bytecode that duk_dump_function made in this process:
 * Duktape does not check bytecode. */
void zolvan_duk_load_function(duk_context *ctx);

#if defined(__cplusplus)
}
#endif

#endif
