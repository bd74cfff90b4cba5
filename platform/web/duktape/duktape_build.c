/* Duktape's one source file, compiled here with our options (duk_options.h),
 * and the one addition that needs Duktape's internals, written for the
 * version that duktape_version.cmake names (the configuration stops at any
 * other). */
#include "duktape.c"

#include "bytecode.h"

/* Loaded bytecode differs from compiled source in two ways that the
 * functions made from it would show: every function gets an own "name", an
 * empty one for an anonymous function (compiled source gives it none, and it
 * inherits Function.prototype.name), and the function templates inside it
 * inherit from Function.prototype, where the compiler makes them bare
 * objects, so a closure made from one copies the inherited empty "name".
 * Here the loaded function and every template inside it lose an empty own
 * "name", and the templates their prototype, as the compiler leaves them. A
 * name cannot be empty in source, so no real name is lost. */
static void zolvan__as_compiled(duk_hthread *thr, duk_hcompfunc *fun, duk_bool_t is_template) {
	duk_hobject **p = DUK_HCOMPFUNC_GET_FUNCS_BASE(thr->heap, fun);
	duk_hobject **end = DUK_HCOMPFUNC_GET_FUNCS_END(thr->heap, fun);
	duk_require_stack(thr, 2);
	for (; p != end; p++) {
		if (*p != NULL && DUK_HOBJECT_IS_COMPFUNC(*p)) {
			zolvan__as_compiled(thr, (duk_hcompfunc *) *p, 1);
		}
	}
	if (is_template) {
		DUK_HOBJECT_SET_PROTOTYPE_UPDREF(thr, (duk_hobject *) fun, NULL);
	}
	duk_push_hobject(thr, (duk_hobject *) fun);
	if (duk_get_prop_stridx_short(thr, -1, DUK_STRIDX_NAME) && duk_is_string(thr, -1) &&
	    duk_get_length(thr, -1) == 0) {
		duk_pop(thr);
		duk_del_prop_stridx_short(thr, -1, DUK_STRIDX_NAME);
	} else {
		duk_pop(thr);
	}
	duk_pop(thr);
}

void zolvan_duk_load_function(duk_context *ctx) {
	duk_hthread *thr = (duk_hthread *) ctx;
	duk_hobject *h;
	duk_load_function(ctx);
	h = duk_get_hobject(thr, -1);
	if (h != NULL && DUK_HOBJECT_IS_COMPFUNC(h)) {
		zolvan__as_compiled(thr, (duk_hcompfunc *) h, 0);
	}
}
