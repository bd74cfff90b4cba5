/* The script budget inside Duktape's own native code. Plain C, included into
 * the copied duktape.c after its internal headers, where Duktape's internals
 * are known, and again ahead of the built-ins (CMakeLists.txt places it and
 * the calls below).
 *
 * Duktape checks the budget between bytecode instructions only (every 256k
 * of them), so a script that spends its time inside built-in calls would not
 * be stopped. These checks close that gap:
 *   - at every return from a native function (a built-in or one of ours):
 *     a loop of short calls ends after the call that passed the deadline;
 *   - inside the built-ins that can run long on a small input, every 4096
 *     steps: the built-ins' walks over an array's indices (join, indexOf,
 *     sort, splice, concat, typed-array copies, ...; an array's length can
 *     be 2^32 - 1 with nothing stored), every value that JSON.stringify
 *     writes (in its fast path and its slow one: a value that holds the same
 *     array twice, forty levels deep, is written 2^40 times) and that
 *     JSON.parse reads, the regular-expression matcher's steps (backtracking
 *     grows exponentially), the substring searches of indexOf, split and
 *     replace and sort's comparisons of texts (weighted by the length
 *     compared), every text that a concatenation or a join builds (weighted
 *     by its length: 256k string additions between two bytecode checks copy
 *     as much), and an enumeration's keys as they are collected and ordered
 *     (an insertion sort).
 * What remains inside one step is work linear in the bytes it reads or
 * writes, which the page's heap limit bounds.
 *
 * A check that finds the deadline passed throws the budget's RangeError
 * ("execution timeout") and makes the executor throw again at its next
 * instruction, as Duktape's own check does. Only the first check to find the
 * deadline passed throws; after it the executor keeps throwing until the
 * script has left the engine, while native code that runs meanwhile (error
 * handlers, a stack trace) is left to finish. */
#if !defined(ZOLVAN_DUK_BUDGET_HOOKS_H)
#define ZOLVAN_DUK_BUDGET_HOOKS_H

/* exec_budget.cpp: 1 when this is the first check to find the running
 * script's deadline passed (it is then marked expired), else 0. */
int zolvan_duk_budget_passed(void);

/* exec_budget.cpp: where the script was when its budget ran out. */
void zolvan_duk_budget_note_where(const char *file, long line);

#define ZOLVAN_BUDGET_STEPS_PER_CHECK 4096U

/* Notes the file and line of the innermost script function on the call
 * stack (a built-in that ran out is passed over for its caller). */
DUK_LOCAL void zolvan__budget_note_where(duk_hthread *thr) {
	duk_idx_t top = duk_get_top(thr);
	duk_int_t level;
	if (!duk_check_stack(thr, 4)) {
		return;
	}
	for (level = -1; level >= -256; level--) {
		duk_hobject *fn;
		duk_inspect_callstack_entry(thr, level);
		if (!duk_is_object(thr, -1)) {
			break;
		}
		duk_get_prop_string(thr, -1, "function");
		fn = duk_get_hobject(thr, -1);
		if (fn != NULL && DUK_HOBJECT_IS_COMPFUNC(fn)) {
			duk_get_prop_string(thr, -1, "fileName");
			duk_get_prop_string(thr, -3, "lineNumber");
			zolvan_duk_budget_note_where(duk_get_string(thr, -2), (long) duk_get_int(thr, -1));
			break;
		}
		duk_set_top(thr, top);
	}
	duk_set_top(thr, top);
}

/* The executor's check (DUK_USE_EXEC_TIMEOUT_CHECK in duk_options.h). */
DUK_LOCAL duk_bool_t zolvan__budget_timeout(duk_hthread *thr, void *udata) {
	int answer = zolvan_duk_exec_timeout_check(udata);
	if (answer == 2) {
		zolvan__budget_note_where(thr);
	}
	return answer != 0;
}

DUK_LOCAL void zolvan__budget_check(duk_hthread *thr) {
	if (zolvan_duk_budget_passed()) {
		zolvan__budget_note_where(thr);
		thr->interrupt_init = 0;
		thr->interrupt_counter = 0;
		DUK_ERROR_RANGE(thr, "execution timeout");
	}
}

/* exec_budget.cpp: an allocation failed after all of the engine's
 * collections; the running script is ended as one past its budget is. */
void zolvan_duk_heap_exhausted(void);

DUK_LOCAL void zolvan__heap_exhausted(duk_hthread *thr) {
	zolvan_duk_heap_exhausted();
	thr->interrupt_init = 0;
	thr->interrupt_counter = 0;
}

/* exec_budget.cpp: 1 when the running script has been ended by its budget. */
int zolvan_duk_budget_expired(void);

/* After a protected call inside a built-in that failed (JSON.stringify's
 * fast path, which starts again as the slow one): a script ended by its
 * budget goes on ending. */
DUK_LOCAL void zolvan__budget_rethrow(duk_hthread *thr) {
	if (zolvan_duk_budget_expired()) {
		thr->interrupt_init = 0;
		thr->interrupt_counter = 0;
		DUK_ERROR_RANGE(thr, "execution timeout");
	}
}

static _Thread_local duk_size_t zolvan__budget_stepcount;

DUK_LOCAL DUK_INLINE void zolvan__budget_steps(duk_hthread *thr, duk_size_t n) {
	zolvan__budget_stepcount += n;
	if (DUK_UNLIKELY(zolvan__budget_stepcount >= ZOLVAN_BUDGET_STEPS_PER_CHECK)) {
		zolvan__budget_stepcount = 0;
		zolvan__budget_check(thr);
	}
}

/* One step of the regular-expression matcher: checked every 4096 steps. */
#define ZOLVAN_BUDGET_REGEXP_STEP(re_ctx) \
	do { \
		if (((re_ctx)->steps_count & (ZOLVAN_BUDGET_STEPS_PER_CHECK - 1U)) == 0U) { \
			zolvan__budget_check((re_ctx)->thr); \
		} \
	} while (0)

/* A comparison of n bytes in a substring search, counted as n / 16 + 1 steps. */
#define ZOLVAN_BUDGET_COMPARE(thr, n, cmp) (zolvan__budget_steps((thr), ((duk_size_t) (n) >> 4) + 1U), (cmp))

/* A text of n bytes built by a concatenation or a join: n / 256 + 1 steps,
 * a check for every megabyte copied. */
#define ZOLVAN_BUDGET_BUILD(thr, n) zolvan__budget_steps((thr), ((duk_size_t) (n) >> 8) + 1U)

#endif

/* Included again ahead of the built-ins' files, with this defined. */
#if defined(ZOLVAN_BUDGET_INDEX_CALLS) && !defined(ZOLVAN_DUK_BUDGET_INDEX_CALLS_H)
#define ZOLVAN_DUK_BUDGET_INDEX_CALLS_H

/* The built-ins reach an array's elements through these five calls: each
 * is a step (undefined again after the built-ins' files). */
#define duk_get_prop_index(thr, obj_idx, arr_idx) \
	(zolvan__budget_steps((thr), 1U), duk_get_prop_index((thr), (obj_idx), (arr_idx)))
#define duk_has_prop_index(thr, obj_idx, arr_idx) \
	(zolvan__budget_steps((thr), 1U), duk_has_prop_index((thr), (obj_idx), (arr_idx)))
#define duk_put_prop_index(thr, obj_idx, arr_idx) \
	(zolvan__budget_steps((thr), 1U), duk_put_prop_index((thr), (obj_idx), (arr_idx)))
#define duk_del_prop_index(thr, obj_idx, arr_idx) \
	(zolvan__budget_steps((thr), 1U), duk_del_prop_index((thr), (obj_idx), (arr_idx)))
#define duk_xdef_prop_index(thr, obj_idx, arr_idx, desc_flags) \
	(zolvan__budget_steps((thr), 1U), duk_xdef_prop_index((thr), (obj_idx), (arr_idx), (desc_flags)))

#endif
