/*
 * Cancellation (tasking/tasks.cpp: request_cancel; tasking/entries.cpp: the
 * waits it ends), in Promela. One step per shared access or lock operation;
 * accesses to fields guarded by a lock this process holds, which nobody
 * reads without that lock, are merged into one step. The call state,
 * open_accepts and the cancel flag, read without a lock by the spins and at
 * the start of each wait, get steps of their own.
 *
 * Processes: the owner O (a child of M), which makes one wait for a call on
 * its entry, serves what it is handed or finds queued, and completes
 * (complete_task: cancel_queued_entry_calls); a caller C (call_simple on
 * that entry, also M's child); a canceller X (any thread), which cancels C,
 * O, or (with TERMINATE) M and with it its dependents O and C, at any point,
 * holding rts_lock and, for each task, its parent's lock and its own. The
 * owner's wait is accept_call (default), selective_wait_until (TIMED: the
 * delay alternative), or selective_wait in terminate mode (TERMINATE, while
 * M completes the master: it waits until neither dependent is awake, takes
 * the alternative and waits for them to terminate).
 *
 * So cancellation races: a hand-over (C offers while O waits), a queued call
 * (C waits in the queue), a rendezvous in progress (C cancelled while O
 * serves it), the deadline (TIMED), the terminate alternative and a master
 * completion in progress (TERMINATE).
 *
 * Properties:
 *  - every call ends once, and the caller's report agrees with the owner:
 *    served only if the body ran, withdrawn (by its cancellation) only if
 *    the owner never took it, released unserved as the owner completes
 *    only if the body never ran, and then reported as the caller's own
 *    cancellation exactly when the caller has been cancelled; a call is
 *    taken, and ended, only while its caller is still in it;
 *  - a cancelled caller does not leave its call while it is accepted;
 *  - the owner's wait ends only with a call, at its deadline, at the
 *    terminate alternative, or cancelled;
 *  - the lock order: global_task_lock, rts_lock, a parent's lock, a child's;
 *    a caller's own lock with no task lock but its parent's;
 *  - nobody is left blocked (Spin's invalid end states), and no call is left
 *    in the queue.
 *
 * Planted faults (each must be reported):
 *  FAULT_CANCEL_LEAVES_LINKED  the cancelled caller leaves without
 *      withdrawing its queued call;
 *  FAULT_CANCEL_RELEASES_RENDEZVOUS  the cancelled caller leaves although
 *      its call has been accepted;
 *  FAULT_CANCEL_LOSES_WAKEUP  the canceller sets the flag without waking
 *      the wait the task sleeps in.
 *
 * Reachability (each must be reported too, or the model proves nothing):
 *  REACH_REPORT=<R_...>  the caller can end with that report;
 *  REACH_TERMINATE_WHEN_CANCELLED  (TERMINATE) the terminate alternative,
 *      taken first, ends the wait of an owner cancelled since.
 */

#define NONE 255
#define O 0 /* the owner */
#define C 1 /* the caller */
#define M 2 /* the master's task: its lock is the parent's lock */
#define R 3 /* rts_lock */
#define G 4 /* global_task_lock */
#define X 5 /* the canceller: not a task */

#define RUNNABLE 1
#define ACCEPTOR_SLEEP 4
#define ENTRY_CALLER_SLEEP 5
#define MASTER_COMPLETION_SLEEP 8
#define ACCEPTOR_TIMED_SLEEP 9

#define WAITING 0
#define ACCEPTED 1
#define DONE 2
#define CANCELLED 3
#define WITHDRAWN 4

#define R_NONE 0
#define R_SERVED 1
#define R_REFUSED 2      /* TASKING_ERROR at once: the owner had completed */
#define R_RELEASED 3     /* TASKING_ERROR: queued or abandoned when the owner completed */
#define R_OWN_CANCEL 4   /* CANCELLED: withdrawn by its own cancellation */
#define R_RELEASED_CANCELLED 5 /* CANCELLED: released as above, the caller cancelled by then */

byte lk[5];
byte held[6];
bool sleeping[3];
bool woken[3];
bool dl;           /* the owner's deadline has passed (TIMED) */
byte tstate[3];
bool cancel_req[3];
bool terminated[3];

/* the owner's record, guarded by lk[O] */
bool callable = true;
bool open = false;
byte ocall = NONE;
byte qlen = 0;     /* entry's queue: only C's call can stand in it */
bool terminate_open = false;
bool terminate_now = false;

/* M's counts, guarded by lk[M] */
bool counted_awake[2];
byte awake = 2;

/* C's call */
byte cs = DONE;
bool in_call = false;
bool taken = false;
bool body_ran = false;
byte report = R_NONE;

inline lock(l) {
  assert(l == G && held[me] == 0 ||
         l == R && (held[me] & ~(1 << G)) == 0 ||
         l == M && (held[me] & ~((1 << G) | (1 << R))) == 0 ||
         (l == O || l == C) && (held[me] & ~((1 << G) | (1 << R) | (1 << M))) == 0);
  atomic { lk[l] == 0 -> lk[l] = me + 1; held[me] = held[me] | (1 << l) }
}
inline unlock(l) {
  assert(lk[l] == me + 1);
  atomic { lk[l] = 0; held[me] = held[me] & ~(1 << l) }
}
inline cv_wait(l) {
  atomic { sleeping[me] = true; unlock(l) }
  atomic { woken[me] -> woken[me] = false; sleeping[me] = false };
  lock(l)
}
inline cv_wait_until_deadline(l) {
  atomic { sleeping[me] = true; unlock(l) }
  if
  :: atomic { woken[me] -> woken[me] = false; sleeping[me] = false }
  :: atomic { sleeping[me] = false; woken[me] = false; dl = true }
  fi;
  lock(l)
}
inline cv_signal(t) {
  atomic { if :: sleeping[t] -> woken[t] = true :: else -> skip fi }
}
inline deadline_passed(res) {
  atomic { if :: dl = true :: skip fi; res = dl }
}

/* take (owner, under lk[O]) */
inline take() {
  assert(cs == WAITING && in_call);
  cs = ACCEPTED; ocall = C; taken = true
}

/* end_call (holding no lock) */
inline end_call(final) {
  lock(C);
  assert(in_call && (cs == WAITING || cs == ACCEPTED));
  cs = final;
  if :: tstate[C] == ENTRY_CALLER_SLEEP -> cv_signal(C) :: else -> skip fi;
  unlock(C)
}

/* make_passive: counted out of M, which is woken when it waits for the last */
inline terminate_self() {
  lock(M);
  lock(me);
  terminated[me] = true;
  if
  :: counted_awake[me] -> counted_awake[me] = false; awake--
  :: else -> skip
  fi;
  if :: tstate[M] == MASTER_COMPLETION_SLEEP -> cv_signal(M) :: else -> skip fi;
  unlock(me);
  unlock(M)
}

proctype owner() {
  byte me = O;
  bool handed = false, gave_up = false, ended_by_terminate = false, passed;
  tstate[O] = RUNNABLE;
  lock(O);
  if
  :: cancel_req[O] -> /* the wait raises before it begins */
    unlock(O);
    goto complete
  :: else -> skip
  fi;
  if
  :: qlen > 0 -> qlen = 0; take(); handed = true;
  :: else ->
    open = true;
#ifdef TERMINATE
    unlock(O); /* the spin, the owner runnable and counted awake */
    /* wait_for_call_or_terminate: once the spin has run out, counted
       asleep in M's counts under M's lock and its own, if nothing was
       handed over (nor the wait cancelled) since */
    lock(M);
    lock(O);
    if
    :: open ->
#ifdef TIMED
      tstate[O] = ACCEPTOR_TIMED_SLEEP;
#else
      tstate[O] = ACCEPTOR_SLEEP;
#endif
      terminate_open = true;
      counted_awake[O] = false; awake--;
      if :: tstate[M] == MASTER_COMPLETION_SLEEP -> cv_signal(M) :: else -> skip fi;
      unlock(O);
      unlock(M);
      lock(O)
    :: else -> unlock(M)
    fi;
#else
    unlock(O); /* the spin, the owner runnable: others may act between */
    lock(O);
#ifdef TIMED
    tstate[O] = ACCEPTOR_TIMED_SLEEP;
#else
    tstate[O] = ACCEPTOR_SLEEP;
#endif
#endif
    do
    :: !open -> break
    :: else ->
#ifdef TIMED
      deadline_passed(passed);
      if
      :: passed -> open = false; gave_up = true; break
      :: else -> cv_wait_until_deadline(O)
      fi
#else
      cv_wait(O)
#endif
    od;
    tstate[O] = RUNNABLE;
#ifdef TERMINATE
    if
    :: terminate_now -> terminate_open = false; ended_by_terminate = true;
#ifdef REACH_TERMINATE_WHEN_CANCELLED
      assert(!cancel_req[O]);
#endif
    :: else -> skip
    fi;
#endif
    if
    :: ended_by_terminate -> skip
    :: !ended_by_terminate && ocall != NONE -> handed = true
    :: !ended_by_terminate && ocall == NONE && !gave_up -> assert(cancel_req[O]) /* raises */
    :: else -> skip
    fi
  fi;
#ifdef TERMINATE
  if
  :: ended_by_terminate -> unlock(O); goto complete
  :: else -> skip
  fi;
#endif
  if
  :: handed -> unlock(O);
    body_ran = true;
    lock(O); ocall = NONE; unlock(O);
    end_call(DONE)
  :: else -> unlock(O)
  fi;
complete:
  lock(O);
  /* complete_task: callable <- false; cancel_queued_entry_calls */
  callable = false;
  if
  :: qlen > 0 -> qlen = 0; unlock(O); end_call(CANCELLED); lock(O)
  :: else -> skip
  fi;
  unlock(O);
  terminate_self()
}

/* the caller: call_simple, withdrawn when it is cancelled while queued */
proctype caller() {
  byte me = C;
  bool ended, cancellable = true, queued;
  tstate[C] = RUNNABLE;
  if
  :: cancel_req[C] -> report = R_OWN_CANCEL; goto done /* the call is never made */
  :: else -> skip
  fi;
  atomic { cs = WAITING; in_call = true };
  /* task_do_or_queue */
  lock(M);
  lock(O);
  if
  :: !callable -> cs = DONE; report = R_REFUSED
  :: callable && open -> open = false; take(); cancellable = false;
    if
    :: terminate_open -> terminate_open = false; counted_awake[O] = true; awake++
    :: else -> skip
    fi;
    if :: tstate[O] != RUNNABLE -> cv_signal(O) :: else -> skip fi
  :: callable && !open -> qlen = 1
  fi;
  unlock(O);
  unlock(M);
  if :: report == R_REFUSED -> goto leave :: else -> skip fi;
  do
  :: /* wait_for_completion */
    /* the spin, the caller runnable, then the state under the lock */
    lock(C);
    tstate[C] = ENTRY_CALLER_SLEEP;
    do
    :: cs == DONE || cs == CANCELLED -> break
    :: cancellable && cancel_req[C] && cs == WAITING -> break /* a call taken is waited for */
    :: else -> cv_wait(C)
    od;
    tstate[C] = RUNNABLE;
    ended = cs == DONE || cs == CANCELLED;
    unlock(C);
    if
    :: ended ->
      if
      :: cs == DONE -> report = R_SERVED
      /* entry_call: a call released unserved raises the caller's own
         cancellation when it has been cancelled (its own flag, read alone) */
      :: cs != DONE && cancel_req[C] -> report = R_RELEASED_CANCELLED
      :: else -> report = R_RELEASED
      fi;
      break
    :: else ->
#ifdef FAULT_CANCEL_LEAVES_LINKED
      report = R_OWN_CANCEL; break;
#endif
      /* withdraw */
      lock(G);
      lock(C);
      ended = cs == DONE || cs == CANCELLED;
      unlock(C);
      queued = false;
      if
      :: !ended ->
        lock(M);
        lock(O);
        if
        :: qlen > 0 -> qlen = 0; assert(cs == WAITING); cs = WITHDRAWN; queued = true
        :: else -> skip
        fi;
        unlock(O);
        unlock(M)
      :: else -> skip
      fi;
      unlock(G);
      if
      :: queued -> report = R_OWN_CANCEL; break
      :: else ->
#ifdef FAULT_CANCEL_RELEASES_RENDEZVOUS
        report = R_OWN_CANCEL; break;
#endif
        cancellable = false /* taken: the rendezvous is waited for to its end */
      fi
    fi
  od;
leave:
  /* a call left only once it has ended, or was never taken */
  assert(cs != ACCEPTED);
  in_call = false;
  assert(report != R_SERVED || body_ran);
  assert(report != R_OWN_CANCEL || !taken);
  assert(report != R_RELEASED || !body_ran);
  assert(report != R_RELEASED_CANCELLED || !body_ran && cancel_req[C]);
done:
  assert(report != R_NONE);
#ifdef REACH_REPORT
  assert(report != REACH_REPORT);
#endif
  terminate_self()
}

/* request_cancel for task t, under rts_lock (held), t's parent's lock and its own */
inline request_cancel(t) {
  if :: t != M -> lock(M) :: else -> skip fi;
  lock(t);
  if
  :: !terminated[t] && !cancel_req[t] ->
    cancel_req[t] = true;
    if
    :: t == O ->
      if
      :: terminate_open && !terminate_now -> terminate_open = false; counted_awake[O] = true; awake++
      :: else -> skip
      fi;
      open = false
    :: else -> skip
    fi;
#ifndef FAULT_CANCEL_LOSES_WAKEUP
    if
    :: t != M && tstate[t] != RUNNABLE -> cv_signal(t)
    :: else -> skip
    fi
#endif
  :: else -> skip
  fi;
  unlock(t);
  if :: t != M -> unlock(M) :: else -> skip fi
}

/* tasking::cancel(t): one hold of rts_lock; cancelling M reaches its
   dependents in the same hold */
inline cancel(t) {
  lock(R);
  request_cancel(t);
  if :: t == M -> request_cancel(O); request_cancel(C) :: else -> skip fi;
  unlock(R)
}

proctype canceller() {
  byte me = X;
  /* Each choice ends the owner's wait by some way: a caller cancelled alone
     may never call, and an owner nobody calls must be cancelled, reach its
     deadline or its terminate alternative. */
  if
  :: true -> cancel(C); cancel(O)
  :: true -> cancel(O); cancel(C)
  :: true -> cancel(O)
#if defined(TIMED) || defined(TERMINATE)
  :: true -> cancel(C)
#endif
#ifdef TERMINATE
  :: true -> cancel(M)
#endif
  fi
}

#ifdef TERMINATE
/* complete_master_of: wait until no dependent is awake, take the terminate
   alternative of a sleeper, wait for it; again until nobody is told */
proctype master() {
  byte me = M;
  bool told;
  lock(M);
  tstate[M] = MASTER_COMPLETION_SLEEP;
  unlock(M);
  do
  :: lock(M);
    do
    :: awake == 0 -> break
    :: else -> cv_wait(M)
    od;
    unlock(M);
    lock(R);
    lock(M);
    told = false;
    if
    :: awake == 0 ->
      lock(O);
      if
      :: !terminated[O] -> assert(terminate_open); terminate_now = true; callable = false; open = false;
        cv_signal(O); told = true
      :: else -> skip
      fi;
      unlock(O)
    :: else -> skip /* awake again: wait anew */
    fi;
    unlock(M);
    unlock(R);
    if
    :: told ->
      lock(M);
      do
      :: terminated[O] -> break
      :: else -> cv_wait(M)
      od;
      unlock(M)
    :: !told && awake == 0 && terminated[O] && terminated[C] -> break
    :: else -> skip
    fi
  od;
  assert(terminated[O] && terminated[C])
}
#endif

init {
  counted_awake[O] = true;
  counted_awake[C] = true;
  atomic {
    run owner();
    run caller();
    run canceller();
#ifdef TERMINATE
    run master()
#endif
  }
}
