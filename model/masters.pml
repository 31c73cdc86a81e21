/*
 * Tasks and masters: activation chains, masters, counting out of the
 * parent, disposal of never-activated tasks and the release of their
 * callers. Three scenarios, chosen by a switch; task 0 is the environment
 * task, which enters master 4 for its scope and completes it at the end
 * (master_scope).
 *
 * SC_ACTIVATION: an activation chain that fails.
 *   0: creates A and B for master 4 on one chain and activates it. The
 *      bodies may not be ready (PROGRAM_ERROR, nothing starts, and the
 *      master disposes of both); A's thread may fail to start, and A's body
 *      may fail before complete_activation: either way activate_tasks raises
 *      TASKING_ERROR in task 0 once B has completed its activation.
 *   A, B: complete their activation (unless A fails first) and return.
 *
 * SC_OUTER (the default): a chain whose activator has gone.
 *   0: creates A and B for master 4 on one chain and activates it.
 *   A: creates U for the outer master 4 (its parent's level, so U's parent
 *      is task 0 and its activator A) on its own chain, and returns without
 *      activating it.
 *   B: calls entry 1 of U if U has been created.
 *   A never-activated U is A's to dispose of when A terminates; its queued
 *   caller B is then released with TASKING_ERROR.
 *
 * SC_DISPOSE: a chain left unactivated by its creator's scope.
 *   0: creates B on one chain and activates it (B's body may not be ready:
 *      PROGRAM_ERROR, nothing starts, and the scope is left); then creates T
 *      on a second chain and activates it, or leaves the scope by a failure
 *      before activating it.
 *   B: calls entry 1 of T if T has been created.
 *   T: polls entry 1 once.
 *   complete_master disposes of T before it waits, releasing B.
 *
 * SC_NESTED: body-level and nested masters.
 *   0: creates A for master 4 and activates it.
 *   A: creates D for its own body-level master (5), enters master 6 and
 *      creates C for it, both on one chain, which it activates or leaves
 *      unactivated (a failure before activate_tasks); then completes master
 *      6, or returns with it still entered. terminate_task completes what A
 *      left (master 6, then its body-level master 5, waiting for D) before A
 *      counts itself out of task 0; unactivated, D and C are disposed of by
 *      A's termination.
 *   C, D: complete their activation and return.
 *
 * Checked as in the rendezvous model, and: every task created ends
 * terminated, unlinked and freed; no record is locked after it was freed
 * (assertion in lock); nobody is left blocked, a master's wait included.
 */

#if defined(SC_NESTED)
#define NT 4
#define TA 1
#define TD 2
#define TC 3
#define MAXCALLS 1
#elif defined(SC_ACTIVATION)
#define NT 3
#define TA 1
#define TB 2
#define MAXCALLS 1
#elif defined(SC_DISPOSE)
#define NT 3
#define TB 1
#define TT 2
#define MAXCALLS 1
#else
#define SC_OUTER
#define NT 4
#define TA 1
#define TB 2
#define TU 3
#define MAXCALLS 1
#endif
#define NE 1
#define QCAP 1

#include "runtime.pmh"

bool u_created;  /* A has published U's id */
bool t_created;  /* task 0 has published T's id */

/* An owner that polls its entry once and serves what it finds. */
inline poll_once(o) {
  select_else(o, 1, 0);
  if
  :: sel != 0 -> complete_rendezvous(o, X_NONE)
  :: else -> skip
  fi
}

#if defined(SC_NESTED)

inline body(me) {
  if
  :: me == TA ->
    complete_activation(me);
    create_task(me, TD, mwithin[me], 2); /* for the body-level master, 5 */
    enter_master(me);
    create_task(me, TC, mwithin[me], 2); /* for master 6 */
    if
    :: activate_tasks(me, 2)
    :: skip /* left by a failure before activating */
    fi;
    if
    :: complete_master_of(me) /* master 6 */
    :: skip /* returns with master 6 still entered */
    fi
  :: else -> complete_activation(me)
  fi;
  complete_task(me) /* task_body_scope */
}

#elif defined(SC_ACTIVATION)

inline body(me) {
  if
  :: me == TA -> goto body_end /* fails before complete_activation */
  :: skip
  fi;
  complete_activation(me);
body_end:
  complete_task(me) /* task_body_scope */
}

#elif defined(SC_DISPOSE)

inline body(me) {
  if
  :: me == TB ->
    complete_activation(me);
    if
    :: t_created -> call_simple(me, TT, 1)
    :: else -> skip
    fi
  :: me == TT ->
    complete_activation(me);
    poll_once(me)
  fi;
  complete_task(me) /* task_body_scope */
}

#else

inline body(me) {
  if
  :: me == TA ->
    complete_activation(me);
    create_task(me, TU, master_of[me], 3);
    u_created = true
    /* returns without activating U (a U that is activated is a task like
     * T of SC_DISPOSE) */
  :: me == TB ->
    complete_activation(me);
    if
    :: u_created -> call_simple(me, TU, 1)
    :: else -> skip
    fi
  fi;
  complete_task(me) /* task_body_scope */
}

#endif

/* A task's thread, from task_wrapper to its end. */
proctype task_thread(byte me) {
  SCRATCH;
end_unstarted:
  started[me]; /* activate_tasks starts the thread */
  pass_rts();
  body(me);
  terminate_task(me)
}

init {
  byte me = 0;
  SCRATCH;
  atomic {
    init_environment();
    ti = 1;
    do
    :: ti == NT -> break
    :: else -> body_ready[ti] = true; run task_thread(ti); ti++
    od
  }
  enter_master(me);
#if defined(SC_NESTED)
  create_task(me, TA, mwithin[me], 1);
  activate_tasks(me, 1);
#elif defined(SC_DISPOSE)
  if
  :: skip
  :: body_ready[TB] = false /* PROGRAM_ERROR: nothing starts */
  fi;
  create_task(me, TB, mwithin[me], 1);
  activate_tasks(me, 1);
  if
  :: aerr == A_OK ->
    create_task(me, TT, mwithin[me], 2);
    t_created = true;
    if
    :: activate_tasks(me, 2)
    :: skip /* the scope is left by a failure before activating T */
    fi
  :: else -> skip /* the failure leaves the scope */
  fi;
#elif defined(SC_ACTIVATION)
  if
  :: skip
  :: body_ready[TB] = false /* PROGRAM_ERROR: nothing starts */
  fi;
  may_fail[TA] = true;
  create_task(me, TA, mwithin[me], 1);
  create_task(me, TB, mwithin[me], 1);
  activate_tasks(me, 1);
#else
  create_task(me, TA, mwithin[me], 1);
  create_task(me, TB, mwithin[me], 1);
  activate_tasks(me, 1);
#endif
  complete_master_of(me); /* master_scope's destructor */
  atomic {
    ti = 1;
    do
    :: ti == NT -> break
    :: else ->
      assert(!linked[ti]);
      assert(allowed[ti] == 0 || freed[ti] && st[ti] == TERMINATED); /* created: freed */
      ti++
    od;
    assert(mwithin[0] == 3 && wait_count[0] == 0)
  }
  check_final()
}
