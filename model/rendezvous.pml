/*
 * The rendezvous: one owner of two entries, two callers.
 *
 *   task 0  the owner's parent, which also calls (as the main thread calls
 *           its workers): entry 1, then entry 2
 *   task 1  the owner: a first wait (accept_call(1), or the blocking
 *           selective_wait over (1, 2)), then up to NPOLL polls in else mode
 *           over (2, 1); each accepted body completes, fails
 *           (exceptional_complete_rendezvous, which ends the owner's body),
 *           or is left open (the owner completes during the rendezvous); the
 *           owner may quit after any poll with calls queued or still to come
 *   task 2  a caller of entry 2
 *
 * Checked: every call ends exactly once (served, refused or cancelled) in a
 * way that agrees with what the owner did (assertions in call_simple,
 * end_call, take); nobody is left blocked (Spin's end states: a lost wake-up
 * leaves its sleeper blocked for ever); the lock order (assertions in lock);
 * at the end no queue holds a call and no lock is held (check_final).
 * Spurious wake-ups: SPURIOUS in the whole run.
 */

#define NT 3
#define NE 2
#define QCAP 2
#define MAXCALLS 3
#ifndef NPOLL
#define NPOLL 2
#endif

#include "runtime.pmh"

/* A body accepted by the owner: completes, fails, or is left open. A failing
 * or open body ends the owner's body. */
inline serve_body(o) {
  if
  :: complete_rendezvous(o, X_NONE)
  :: complete_rendezvous(o, X_BODY); goto completed
  :: goto completed
  fi
}

proctype owner() {
  byte me = 1;
  byte npolls = 0;
  SCRATCH;
  if
  :: accept_call(me, 1)
  :: select_blocking(me, 1, 2)
  fi;
  serve_body(me);
  do
  :: npolls < NPOLL ->
    npolls++;
    select_else(me, 2, 1);
    if
    :: sel != 0 -> serve_body(me)
    :: else -> skip
    fi
  :: break /* quits early */
  od;
completed:
  complete_task(me) /* task_body_scope, on every way out */
}

proctype second_caller() {
  byte me = 2;
  SCRATCH;
  call_simple(me, 1, 2)
}

init {
  byte me = 0;
  SCRATCH;
  atomic {
    init_environment();
    /* the owner and the second caller, running, children of task 0 */
    ti = 1;
    do
    :: ti == NT -> break
    :: else ->
      parent[ti] = 0;
      allowed[ti] = 1;
      master_of[ti] = 4;
      mwithin[ti] = 5;
      st[ti] = RUNNABLE;
      callable[ti] = true;
      linked[ti] = true;
      started[ti] = true;
      ti++
    od;
    run owner();
    run second_caller()
  }
  call_simple(me, 1, 1);
  call_simple(me, 1, 2);
  _nr_pr == 1; /* the others have ended */
  check_final()
}
