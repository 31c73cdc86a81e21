/*
 * The waits that give up (tasking/entries.cpp), in Promela: an owner's
 * delay alternative (selective_wait_until) racing a caller's hand-over, and
 * a timed caller's withdrawal (timed_call_until) racing the owner's accept
 * and the owner's completion. One step per shared access or lock operation;
 * accesses to fields guarded by a lock this process holds, which nobody
 * reads without that lock, are merged into one step (the merge hides no
 * interleaving). The call state and open_accepts, read without a lock by the
 * spins, get steps of their own.
 *
 * Processes: the owner (task 0), which makes NSEL selective_wait_until on
 * its entry 1 and then completes (complete_task: cancel_queued_entry_calls);
 * a timed caller (task 1, timed_call_until on entry 1); and, unless
 * ONE_CALLER, a plain caller (task 2, call_simple on entry 1), so that a
 * withdrawal can leave a call behind it in the queue. The owner's parent's
 * lock P is taken by the callers before the owner's lock, as in
 * task_do_or_queue.
 *
 * Time: each test of a deadline ("the clock reads the deadline") may find
 * it passed, once and for ever after (dl[t]); a bounded wait returns on a
 * signal or at its deadline. A deadline already passed at the call makes the
 * timed call a conditional call, and the owner's wait an else-mode poll, so
 * those paths are covered too. With SPURIOUS each task may also wake once
 * without a signal.
 *
 * Properties:
 *  - every call moves out of waiting once and ends once: each move asserts
 *    the state it leaves (take, withdraw, end_call);
 *  - a caller reports served only if the owner ran its body, and withdrawn
 *    only if the owner never took it; no call handed over is abandoned;
 *  - the owner's "nothing accepted" (position 0) leaves no call taken;
 *  - the lock order: global_task_lock first, P before the owner's lock, a
 *    caller's own lock with no other task lock;
 *  - no record is touched once freed: the owner terminates (make_passive)
 *    and its master frees it under global_task_lock, and a withdrawing
 *    caller must not lock it afterwards;
 *  - nobody is left blocked: every process must reach its end (Spin's
 *    invalid end states), and the owner leaves every queue empty.
 *
 * Planted faults (each must be reported):
 *  FAULT_OWNER_IGNORES_HANDOVER  at its deadline the owner gives up (returns
 *      0) without looking whether a caller handed a call over meanwhile;
 *  FAULT_WITHDRAW_WITHOUT_OWNER_LOCK  the timed caller withdraws at its
 *      deadline without taking P and the owner's lock;
 *  FAULT_WITHDRAW_WITHOUT_GLOBAL  the timed caller goes to the owner's locks
 *      to withdraw without global_task_lock and without testing first that
 *      its call has not ended (the owner may have been freed meanwhile);
 *  FAULT_WITHDRAW_BY_STATE  the timed caller withdraws whenever its call is
 *      still `waiting`, without checking that it still stands in the queue
 *      (a completing owner may have unlinked it to cancel it).
 *
 * Reachability (each must be reported too, or the model proves nothing):
 *  REACH_OUTCOME=<R_...>  the timed caller can end with that report;
 *  REACH_GIVE_UP  the owner can give up at its deadline after sleeping.
 *
 * Bounds: NSEL 1 (default) or 2 selective waits; one or two callers; one
 * entry; the queue holds at most two calls; at most one spurious wake-up per
 * task. Each run explores every interleaving of these in a few seconds
 * (up to about 1.6 million states).
 */

#ifndef NSEL
#define NSEL 1
#endif

#define NONE 255
#define O 0 /* the owner */
#define T 1 /* the timed caller */
#define S 2 /* the plain caller */
#define P 3 /* the owner's parent's lock (its task is not modelled) */
#define G 4 /* global_task_lock */

#ifdef ONE_CALLER
#define NCALLERS 1
#else
#define NCALLERS 2
#endif

/* task_states used here */
#define RUNNABLE 1
#define ACCEPTOR_TIMED_SLEEP 9
#define ENTRY_CALLER_SLEEP 5
#define ENTRY_CALLER_TIMED_SLEEP 10

/* call_state */
#define WAITING 0
#define ACCEPTED 1
#define DONE 2
#define CANCELLED 3
#define WITHDRAWN 4
#define IDLE 5 /* the record is not in use */

/* what a caller reports */
#define R_NONE 0
#define R_SERVED 1
#define R_WITHDRAWN 2
#define R_REFUSED 3   /* TASKING_ERROR at once */
#define R_CANCELLED 4 /* TASKING_ERROR: queued when the owner completed */
#define R_ABANDONED 5 /* TASKING_ERROR: accepted, then the owner completed */

byte lk[5];        /* lock holder + 1, 0 when free */
byte held[3];      /* bit l: process holds lock l */
bool sleeping[3];  /* blocked in a condition-variable wait */
bool woken[3];     /* signalled while sleeping */
bool dl[3];        /* the clock has read this task's deadline */
byte spurious[3];
byte tstate[3];    /* task state, guarded by the task's lock */

/* the owner's record, guarded by lk[O] */
bool callable = true;
bool freed = false; /* the owner's record (and its parent's) freed */
byte watchers;      /* callers whose spin may still look at the owner's word */
bool watching[3];   /* this caller holds one of them */
byte offers = 0;    /* calls offered so far */
bool open = false;  /* open_accepts: the list (entry 1) is published */
byte ocall = NONE;  /* the call being served */
byte q[2];          /* entry 1's queue, oldest first */
byte qlen = 0;

/* the callers' records; cs guarded as in the runtime (see each move) */
byte cs[3];
bool taken[3];      /* the owner took this call (owner's view) */
bool body_ran[3];   /* the owner ran this call's body */
bool abandoned[3];
byte report[3];

inline lock(l) {
  /* lock order: global_task_lock first; then a caller's own lock alone, or
     P, then the owner's lock */
  assert(l == G && held[me] == 0 ||
         l == O && (held[me] & ~((1 << P) | (1 << G))) == 0 ||
         l == P && (held[me] & ~(1 << G)) == 0 ||
         (l == T || l == S) && (held[me] & ~(1 << G)) == 0);
  atomic { lk[l] == 0 -> lk[l] = me + 1; held[me] = held[me] | (1 << l) }
}
inline unlock(l) {
  assert(lk[l] == me + 1);
  atomic { lk[l] = 0; held[me] = held[me] & ~(1 << l) }
}

/* os_cond::wait on the own cv, with the own lock `l` held */
inline cv_wait(l) {
  atomic { sleeping[me] = true; unlock(l) }
  if
  :: atomic { woken[me] -> woken[me] = false; sleeping[me] = false }
#ifdef SPURIOUS
  :: atomic { spurious[me] == 0 -> spurious[me] = 1; woken[me] = false; sleeping[me] = false }
#endif
  fi;
  lock(l)
}
/* os_cond::wait_for up to the deadline: a signal, or the clock reaching it */
inline cv_wait_until_deadline(l) {
  atomic { sleeping[me] = true; unlock(l) }
  if
  :: atomic { woken[me] -> woken[me] = false; sleeping[me] = false }
  :: atomic { sleeping[me] = false; woken[me] = false; dl[me] = true }
#ifdef SPURIOUS
  :: atomic { spurious[me] == 0 -> spurious[me] = 1; woken[me] = false; sleeping[me] = false }
#endif
  fi;
  lock(l)
}
/* os_cond::signal of task t's cv: a signal that finds nobody is lost */
inline cv_signal(t) {
  atomic { if :: sleeping[t] -> woken[t] = true :: else -> skip fi }
}
/* real_time::clock() >= deadline: may turn true at any read, then stays */
inline deadline_passed(res) {
  atomic { if :: dl[me] = true :: skip fi; res = dl[me] }
}

/* queue operations, under lk[O]: each is one step (nobody reads the queue
   without that lock) */
inline enqueue(c) { atomic { q[qlen] = c; qlen++ } }
inline dequeue_head(c) {
  atomic { c = q[0]; q[0] = q[1]; q[1] = NONE; qlen-- }
}
inline is_queued(c, res) { res = (qlen > 0 && q[0] == c) || (qlen > 1 && q[1] == c) }
/* unlink: remove c wherever it stands, the others keep their order */
inline unlink(c) {
  atomic {
    if
    :: q[0] == c -> q[0] = q[1]; q[1] = NONE; qlen--
    :: q[0] != c && q[1] == c -> q[1] = NONE; qlen--
    :: else -> skip
    fi
  }
}

/* take (owner, under lk[O]): the call moves waiting -> accepted */
inline take(c) {
  assert(cs[c] == WAITING);
  cs[c] = ACCEPTED; ocall = c; taken[c] = true
}

/* end_call (owner, holding no lock): the final state under the caller's lock */
inline end_call(c, final) {
  lock(c);
  assert(cs[c] == WAITING || cs[c] == ACCEPTED);
  cs[c] = final;
  if
  :: tstate[c] == ENTRY_CALLER_SLEEP || tstate[c] == ENTRY_CALLER_TIMED_SLEEP -> cv_signal(c)
  :: else -> skip
  fi;
  unlock(c)
}

proctype owner() {
  byte me = O;
  byte c, n = 0;
  bool passed, handed;
  tstate[O] = RUNNABLE;
  do
  :: n == NSEL -> break
  :: else ->
    n++;
    /* selective_wait_until: select_entry_call */
    lock(O);
    assert(ocall == NONE);
    handed = false;
    if
    :: atomic { qlen > 0 -> dequeue_head(c) }; take(c); handed = true
    :: else ->
      deadline_passed(passed);
      if
      :: passed -> skip /* a deadline passed: the poll was all */
      :: else ->
        /* wait_for_hand_over: publish, then sleep_until(handed over, deadline) */
        open = true;
        /* the spin and yield, the owner runnable: others may act between */
        unlock(O);
        lock(O);
        tstate[O] = ACCEPTOR_TIMED_SLEEP; /* sleep_until: the state, then the test */
        do
        ::
#ifdef FAULT_OWNER_IGNORES_HANDOVER
          deadline_passed(passed);
          if :: passed -> open = false; break :: else -> skip fi;
#endif
          if
          :: !open -> handed = true; break
          :: else ->
            deadline_passed(passed);
            if
            :: passed ->
#ifdef REACH_GIVE_UP
              assert(false);
#endif
              open = false; break /* give up under the own lock */
            :: else -> cv_wait_until_deadline(O)
            fi
          fi
        od;
        tstate[O] = RUNNABLE
      fi
    fi;
    if
    :: handed -> c = ocall; unlock(O);
      /* the body, then complete_rendezvous */
      body_ran[c] = true;
      ocall = NONE;
      end_call(c, DONE)
    :: else ->
      assert(ocall == NONE); /* position 0: nothing taken */
      unlock(O)
    fi
  od;
  /* complete_task: callable <- false; cancel_queued_entry_calls */
  lock(O);
  callable = false;
  if
  :: ocall != NONE -> c = ocall; ocall = NONE; abandoned[c] = true; unlock(O);
    end_call(c, CANCELLED); lock(O)
  :: else -> skip
  fi;
  do
  :: atomic { qlen > 0 -> dequeue_head(c) }; unlock(O); end_call(c, CANCELLED); lock(O)
  :: else -> break
  od;
  unlock(O);
  assert(qlen == 0);
  /* terminate_task: make_passive under global_task_lock; then the master
     frees the record under it. The callers' calls were made before (a
     task_id is used only until its master completes). */
  lock(G);
  unlock(G);
  (offers == NCALLERS);
  lock(G);
  watchers == 0; /* free_record waits for the spinning callers */
  freed = true;
  unlock(G)
}

/* task_do_or_queue, for the calling process; result: 0 refused, 1 handed
   over, 2 queued, 3 withdrawn (not taken at once and not to be queued) */
inline offer(may_queue, result) {
  assert(!freed);
  lock(P);
  lock(O);
  if
  :: !callable -> result = 0
  :: callable && open -> open = false; take(me);
    if :: tstate[O] != RUNNABLE -> cv_signal(O) :: else -> skip fi;
    watchers++; watching[me] = true;
    result = 1
  :: callable && !open && may_queue -> enqueue(me); watchers++; watching[me] = true; result = 2
  :: callable && !open && !may_queue -> assert(cs[me] == WAITING); cs[me] = WITHDRAWN; result = 3
  fi;
  unlock(O);
  unlock(P);
  offers++
}

/* wait_for_completion: sleep_until(call ended, deadline); timed false: no deadline */
inline await_end(timed, ended) {
  /* spin and yield, the caller runnable and holding no lock; the first spin
     looks at the owner's word until it lets its watcher go */
  if
  :: watching[me] -> assert(!freed); watchers--; watching[me] = false
  :: else -> skip
  fi;
  lock(me);
  if :: timed -> tstate[me] = ENTRY_CALLER_TIMED_SLEEP :: else -> tstate[me] = ENTRY_CALLER_SLEEP fi;
  do
  :: cs[me] == DONE || cs[me] == CANCELLED -> ended = true; break
  :: else ->
    if
    :: timed ->
      deadline_passed(passed);
      if
      :: passed -> ended = false; break
      :: else -> cv_wait_until_deadline(me)
      fi
    :: else -> cv_wait(me)
    fi
  od;
  tstate[me] = RUNNABLE;
  unlock(me)
}

inline finish(ended) {
  if
  :: cs[me] == DONE && taken[me] -> report[me] = R_SERVED
  :: cs[me] == DONE && !taken[me] -> report[me] = R_REFUSED
  :: cs[me] == CANCELLED && abandoned[me] -> report[me] = R_ABANDONED
  :: cs[me] == CANCELLED && !abandoned[me] -> report[me] = R_CANCELLED
  fi
}

proctype timed_caller() {
  byte me = T;
  byte result;
  bool passed, ended, queued, timed;
  tstate[me] = RUNNABLE;
  cs[me] = WAITING;
  deadline_passed(passed);
  offer(!passed, result);
  if
  :: result == 0 -> lock(me); cs[me] = DONE; unlock(me); report[me] = R_REFUSED; goto out
  :: result == 3 -> report[me] = R_WITHDRAWN; goto out
  :: result == 1 -> timed = false /* accepted: no deadline applies any more */
  :: result == 2 -> timed = true
  fi;
  do
  :: await_end(timed, ended);
    if
    :: ended -> finish(ended); break
    :: else ->
      /* withdraw: with global_task_lock held, the call not ended under the
         own lock means the owner's records are still there */
#ifndef FAULT_WITHDRAW_WITHOUT_GLOBAL
      lock(G);
      lock(me);
      ended = cs[me] == DONE || cs[me] == CANCELLED;
      unlock(me);
#endif
      if
      :: ended -> queued = false
      :: else ->
      assert(!freed); /* the owner's record is touched */
#ifndef FAULT_WITHDRAW_WITHOUT_OWNER_LOCK
      lock(P);
      lock(O);
#endif
#ifdef FAULT_WITHDRAW_BY_STATE
      queued = cs[me] == WAITING;
#else
      is_queued(me, queued);
#endif
      if
      :: queued -> unlink(me);
        assert(cs[me] == WAITING);
        cs[me] = WITHDRAWN
      :: else -> skip
      fi;
#ifndef FAULT_WITHDRAW_WITHOUT_OWNER_LOCK
      unlock(O);
      unlock(P);
#endif
      fi;
#ifndef FAULT_WITHDRAW_WITHOUT_GLOBAL
      unlock(G);
#endif
      if
      :: queued -> report[me] = R_WITHDRAWN; break
      :: else -> timed = false /* taken, or being cancelled: wait for its end */
      fi
    fi
  od;
out:
#ifdef REACH_OUTCOME
  assert(report[me] != REACH_OUTCOME);
#endif
  /* the caller's view agrees with the owner's */
  assert(report[me] != R_SERVED || body_ran[me]);
  assert(report[me] != R_WITHDRAWN || !taken[me]);
  assert(report[me] != R_ABANDONED);
  assert(report[me] != R_NONE)
}

proctype plain_caller() {
  byte me = S;
  byte result;
  bool passed, ended;
  tstate[me] = RUNNABLE;
  cs[me] = WAITING;
  offer(true, result);
  if
  :: result == 0 -> lock(me); cs[me] = DONE; unlock(me); report[me] = R_REFUSED
  :: result != 0 -> await_end(false, ended); finish(ended)
  fi;
  assert(report[me] != R_SERVED || body_ran[me]);
  assert(report[me] != R_ABANDONED);
  assert(report[me] == R_SERVED || report[me] == R_CANCELLED || report[me] == R_REFUSED)
}

init {
  q[0] = NONE; q[1] = NONE;
  cs[0] = IDLE; cs[1] = IDLE; cs[2] = IDLE;
  atomic {
    run owner();
    run timed_caller();
#ifndef ONE_CALLER
    run plain_caller()
#endif
  }
}
