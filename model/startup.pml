/*
 * The program's start and stop: the controller (task 0, the main
 * procedure) and two workers, whose second thread may fail to start.
 *
 *   controller: enters its master, creates both workers on one chain and
 *     activates them. If that succeeds it calls start and then stop on each
 *     worker. If it fails (TASKING_ERROR: the second thread did not start),
 *     the failure leaves its scope; either way it completes its master.
 *   worker: completes its activation; waits for start with a terminate
 *     alternative (selective_wait in terminate mode); after start it polls
 *     stop (else mode) once per cycle until it accepts it. When its master
 *     takes the alternative it ends its body at once, having written
 *     nothing.
 *
 * STOP_PROTOCOL: the worker's first wait is the blocking selective accept
 * over (start, stop), and after a failed activation the controller calls
 * stop on each worker, catching the TASKING_ERROR of the one that never
 * started.
 *
 * FAULT_BEFORE_FIX_START keeps the earlier program: the worker's first wait
 * is accept_call(start), and the controller leaves its scope straight after
 * a failed activation; the started worker then waits for start for ever and
 * so does the scope.
 *
 * The terminate alternative is modelled here for this shape only: the
 * workers' parent is the environment task, so no count change climbs
 * further (terminate.pml checks the climb).
 *
 * Checked as in the other models: every call ends exactly once; nobody is
 * left blocked; the lock order; every worker terminated and freed.
 */

#define NT 3
#define NE 2
#define QCAP 1
#define MAXCALLS 4
#define START 1
#define STOP 2

#include "runtime.pmh"

inline worker_body(me) {
  complete_activation(me);
#if defined(FAULT_BEFORE_FIX_START)
  accept_call(me, START);
  sel = 1;
#elif defined(STOP_PROTOCOL)
  select_blocking(me, START, STOP);
#else
  select_terminate(me, START);
  if
  :: sel == 0 -> goto worker_end /* the master took the terminate alternative */
  :: else -> skip
  fi;
#endif
  complete_rendezvous(me, X_NONE);
  if
  :: sel == 1 -> /* started: one poll per cycle until stop */
    do
    :: select_else(me, STOP, 0);
      if
      :: sel != 0 -> complete_rendezvous(me, X_NONE); break
      :: else -> skip
      fi
    od
  :: else -> skip /* stopped before start: ends without writing a line */
  fi;
worker_end:
  complete_task(me) /* task_body_scope */
}

proctype task_thread(byte me) {
  SCRATCH;
end_unstarted:
  started[me];
  pass_rts();
  worker_body(me);
  terminate_task(me)
}

init {
  byte me = 0;
  SCRATCH;
  atomic {
    init_environment();
    body_ready[1] = true;
    body_ready[2] = true;
    may_fail[2] = true;
    run task_thread(1);
    run task_thread(2)
  }
  enter_master(me);
  create_task(me, 1, mwithin[me], 1);
  create_task(me, 2, mwithin[me], 1);
  activate_tasks(me, 1);
  if
  :: aerr == A_OK ->
    call_simple(me, 1, START);
    assert(outcome == X_NONE);
    call_simple(me, 2, START);
    assert(outcome == X_NONE);
    call_simple(me, 1, STOP);
    assert(outcome == X_NONE);
    call_simple(me, 2, STOP);
    assert(outcome == X_NONE)
  :: else ->
    assert(aerr == A_TASKING_ERROR);
#ifdef STOP_PROTOCOL
    /* stop_if_running on each worker */
    call_simple(me, 1, STOP);
    assert(outcome == X_NONE);
    call_simple(me, 2, STOP);
    assert(outcome == X_REFUSED)
#endif
  fi;
  complete_master_of(me);
  atomic {
    assert(freed[1] && st[1] == TERMINATED && freed[2] && st[2] == TERMINATED);
    assert(mwithin[0] == 3)
  }
  check_final()
}
