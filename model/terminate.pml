/*
 * The terminate alternative: awake counts, their propagation up the task
 * tree, the hand-over that wakes a sleeper, and the master's wait that takes
 * the alternatives (tasking/tasks.cpp, tasking/entries.cpp). One step per
 * shared access or lock operation; accesses to fields guarded by locks this
 * process holds, which nobody reads without them, are merged into one step.
 *
 * Tasks (fixed at the start, all activated and running):
 *   M  the master: completes the master its dependents A and B depend on
 *      (complete_master_of), then frees their records.
 *   A  dependent of M; its body waits at a terminate alternative; once told
 *      it completes its own body-level master (over D) before it ends.
 *   B  dependent of M; a server at a terminate alternative (entry 1).
 *   D  dependent of A's body-level master: first a client that calls B
 *      (with -DD_CALLS_B), then a nested server at a terminate alternative.
 *   E  a task outside M's master (nothing of M's waits for it) that calls B
 *      (-DE_CALLS_B) or D (-DE_CALLS_D) once, at any moment. It offers its
 *      call only while the owner has not terminated (it knows the owner
 *      lives): its first lock, the owner's parent's, is taken in one step
 *      with that test; it does not call an owner it knows has gone.
 *
 * Bounds: one master level per completing task (M's over A and B, A's body
 * level over D), calls of entry 1 only (every accept list is that one
 * alternative), at most one call per caller (up to two on B, one on D, none
 * on A), queues of two; no spurious wake-ups (every wait re-tests its
 * condition in a loop, so they add nothing); a caller's spin that sees its
 * call ended leaves without its lock; a server's terminate wait spins too,
 * still counted awake (its spin: one look at open_accepts without the
 * lock), and counts itself at its alternative only after it. Left out, as they change nothing here: activation (every task
 * starts activated and counted), the disposal of never-activated tasks and
 * the release of their callers (none exist), the unlinking walk under
 * rts_lock. A critical section that only touches fields its lock guards and
 * does not block is one step (see ORDER / ACQUIRE / RELEASE). The two
 * configurations in model/models.txt take some 11.0 and 8.0 million states
 * and 21 and 16 s with the runner's flags (gcc -O0).
 *
 * Checked: no process is left blocked (spin's end states: every process must
 * reach its end); every call ends exactly once, served, refused or cancelled
 * (ends[]); a task is told to terminate only when no task under that master
 * is awake on its own account (a task woken by E's call is not: that call
 * could as well have come just after the alternative was taken, as the
 * owner's own dependents stay callable then); take_terminate_alternatives
 * finds every live dependent at its alternative (the fatal check in the
 * code), serving no call; no record is used after it was freed (lock, the caller's read
 * of owner->parent, and its spin's look at the owner's word); the lock order (held[], per process):
 *   global_task_lock -> rts_lock -> task locks, ancestor before descendant.
 *
 * Planted faults (each must be reported by spin):
 *   FAULT_NO_RECOUNT          the master takes the alternatives without
 *                             re-testing wait_count under its lock
 *   FAULT_NO_UPWARD           count_awake_upward does nothing: no change goes
 *                             beyond the pair the changing thread holds
 *   FAULT_CALLER_CLIMBS       the caller that handed a call over carries the
 *                             count change up itself, after letting go of
 *                             the locks (what the code did before): NOT
 *                             reported since the caller holds a watcher of
 *                             the owner until its spin is over, which keeps
 *                             the owner's record, and so its parent's, from
 *                             being freed under the climb; kept as a variant,
 *                             not in the manifest
 *   FAULT_NO_HANDOVER_COUNT   the hand-over does not count the owner awake
 *   FAULT_CHILD_FIRST         count_awake_upward locks the child first
 *   FAULT_COUNT_OUT_WITHOUT_RETEST  a terminate wait whose spin ran out
 *                             counts the server at its alternative without
 *                             testing the accepts again under the locks: a
 *                             call handed over since (to a server counted
 *                             awake, so uncounted) leaves it counted asleep
 *                             while it serves, and its master may take the
 *                             alternative meanwhile (reported, with
 *                             -DE_CALLS_B, as a process left blocked)
 *   FAULT_FREE_WHILE_WATCHED  the master frees a record without waiting
 *                             for the callers that still spin looking at
 *                             it (the caller's look at a freed owner)
 *   FAULT_TOLD_COUNTED_AGAIN  count_awake_in_parent without the
 *                             terminate_now guard: NOT reported
 *                             (a pass). A told task counted awake again
 *                             (E wakes D after M told A) raises M's
 *                             wait_count and awake_count by one until the
 *                             task under it sleeps or ends, which comes
 *                             before the told task can end; the reachable
 *                             states map one to one onto those with the
 *                             guard. The guard saves work, not correctness.
 *                             (Not in models.txt, to keep CI short: it
 *                             explores as many states as -DE_CALLS_D.)
 */

#define M 0
#define A 1
#define B 2
#define D 3
#define E 4
#define NT 5
#define NONE 255

#define TASKS 31 /* the task-lock bits of held */
#define RTS_BIT 32
#define G_BIT 64

/* task_states */
#define RUN 1  /* runnable */
#define TERM 2 /* terminated */
#define ACC 4  /* acceptor_sleep */
#define ECS 5  /* entry_caller_sleep */
#define MCS 8  /* master_completion_sleep */

/* call_state, plus the refusal's done */
#define WAITING 0
#define ACCEPTED 1
#define DONE 2
#define CANCELLED 3

/* Fixed at creation. */
byte par[NT];  /* parent */
byte anc[NT];  /* strict ancestors, as a mask */
byte kids[NT]; /* dependents of the master the task completes */
byte desc[NT]; /* everything under that master */

/* The task record, under l unless said otherwise. */
byte lk[NT];         /* l: 0 free, else holder + 1 */
bool sleeping[NT];   /* blocked on cv; a signal clears it */
byte st[NT];         /* state */
byte awake[NT];      /* awake_count */
bool counted[NT];    /* counted_awake: under the parent's l and its own */
byte wc[NT];         /* wait_count */
bool topen[NT];      /* terminate_open */
bool tnow[NT];       /* terminate_now */
bool callable[NT];
bool openacc[NT];    /* open_accepts set */
byte callof[NT];     /* call: the caller served, + 1; cleared by the owner alone */
chan q[NT] = [2] of { byte }; /* the queue of entry 1 */

/* The caller's call record. */
byte cst[NT];        /* state: under the caller's l once final */

byte rts;            /* rts_lock: 0 free, else holder + 1 */

/* Scratch of count_in_parent, used within one atomic step only: kept out of
   the state vector. */
hidden byte cp;
hidden byte nowawake;
byte glk;            /* global_task_lock */

/* Ghosts. */
byte ends[NT];       /* how often each caller's call has ended */
bool gawake[NT];     /* the task runs on its own account */
bool gext[NT];       /* it runs because E handed it a call */
bool finished[NT];   /* its thread has ended (thread.join may return) */
bool freed[NT];      /* its record has been freed */
byte watch[NT];      /* watchers: callers that may still look at its word */

/* ---- locks and condition variables (tasking/os/sync.h) ---- */

/* A critical section that only touches fields its lock guards, and does not
   block, is one step: ACQUIRE, the accesses, RELEASE in one atomic. Nobody
   else can see those fields between them, so the merge hides no
   interleaving; the lock-order check still runs before it. */
#define ORDER(t) assert((held & ~anc[t] & TASKS) == 0)
#define ACQUIRE(t) lk[t] == 0 -> assert(!freed[t]); lk[t] = me + 1; held = held | (1 << t)
#define RELEASE(t) assert(lk[t] == me + 1); lk[t] = 0; held = held & ~(1 << t)

inline lock(t) {
  assert((held & ~anc[t] & TASKS) == 0); /* only ancestors' locks held */
  atomic { lk[t] == 0 -> assert(!freed[t]); lk[t] = me + 1; held = held | (1 << t) }
}
inline unlock(t) {
  atomic { assert(lk[t] == me + 1); lk[t] = 0; held = held & ~(1 << t) }
}
inline lock_rts() {
  assert((held & ~G_BIT) == 0);
  atomic { rts == 0 -> rts = me + 1; held = held | RTS_BIT }
}
inline unlock_rts() {
  atomic { rts = 0; held = held & ~RTS_BIT }
}
inline lock_g() {
  assert(held == 0);
  atomic { glk == 0 -> glk = me + 1; held = held | G_BIT }
}
inline unlock_g() {
  atomic { glk = 0; held = held & ~G_BIT }
}
/* os_cond::wait on t's cv, holding t's l: release, sleep, re-take. */
inline cvwait(t) {
  atomic { lk[t] = 0; held = held & ~(1 << t); sleeping[t] = 1 }
  atomic { !sleeping[t] && lk[t] == 0 -> lk[t] = me + 1; held = held | (1 << t) }
}

/* ---- counts (tasks.cpp) ---- */

/* count_awake_in_parent(c), both locks held (parent's first): brings c's
   place in its parent's counts in line; chg: the parent's awake_count
   crossed 0. One step: everything it touches is under the two locks. */
inline count_in_parent(c, chg) {
  atomic {
    assert(lk[par[c]] == me + 1 && lk[c] == me + 1);
    cp = par[c];
#ifdef FAULT_TOLD_COUNTED_AGAIN
    nowawake = (awake[c] > 0 && st[c] != TERM);
#else
    nowawake = (awake[c] > 0 && st[c] != TERM && !tnow[c]);
#endif
    chg = 0;
    if
    :: nowawake != counted[c] ->
      counted[c] = nowawake;
      if
      :: nowawake ->
        if :: st[cp] == MCS -> wc[cp]++ :: else fi;
        chg = (awake[cp] == 0);
        awake[cp]++
      :: else ->
        if
        :: st[cp] == MCS -> wc[cp]--; if :: wc[cp] == 0 -> sleeping[cp] = 0 :: else fi
        :: else
        fi;
        awake[cp]--;
        chg = (awake[cp] == 0)
      fi
    :: else
    fi
  }
}

/* count_awake_upward(t0): one parent and child pair at a time, each step
   re-reading what it needs; stops at the first step that changes nothing. */
inline count_upward(t0) {
#ifndef FAULT_NO_UPWARD
  u = t0;
  do
  :: par[u] == NONE -> break
  :: else ->
    pp = par[u];
#ifdef FAULT_CHILD_FIRST
    lock(u);
    lock(pp);
    count_in_parent(u, chg);
    unlock(u);
#else
    lock(pp);
    ORDER(u);
    atomic { ACQUIRE(u); count_in_parent(u, chg); RELEASE(u) }
#endif
    unlock(pp);
    if :: !chg -> break :: else -> u = pp fi
  od;
  u = 0;
  pp = 0;
  chg = 0
#else
  chg = 0
#endif
}

/* ---- entries (entries.cpp) ---- */

/* end_call(c, final): under the caller's lock, holding no other. */
inline end_call(c, final) {
  ORDER(c);
  atomic {
    ACQUIRE(c);
    cst[c] = final;
    ends[c]++;
    assert(ends[c] == 1);
    if :: st[c] == ECS -> sleeping[c] = 0 :: else fi;
    RELEASE(c)
  }
}

/* call_simple(owner, 1): task_do_or_queue, then wait_for_completion. */
inline call_simple(owner) {
  cst[me] = WAITING;
  /* lock_parent_of(owner), then owner->l */
  go = 1;
  if
  :: me == E ->
    assert(held == 0);
    atomic {
      lk[par[owner]] == 0 ->
      if
      :: st[owner] != TERM -> lk[par[owner]] = me + 1; held = held | (1 << par[owner])
      :: else -> go = 0 /* it knows the owner has gone, and does not call */
      fi
    }
  :: else -> lock(par[owner])
  fi;
  if
  :: go ->
  chg = 0;
  ho = 0;
  refused = 0;
  ORDER(owner);
  atomic {
    ACQUIRE(owner);
    if
    :: !callable[owner] -> refused = 1
    :: callable[owner] && openacc[owner] ->
      /* the hand-over; wakes the owner unless it is runnable */
      openacc[owner] = 0;
      callof[owner] = me + 1;
      cst[me] = ACCEPTED;
      ho = topen[owner];
      if
      :: topen[owner] ->
        topen[owner] = 0;
        awake[owner]++;
        gawake[owner] = 1;
        gext[owner] = (me == E)
      :: else
      fi;
      if :: st[owner] != RUN -> sleeping[owner] = 0 :: else fi;
      watch[owner]++
    :: callable[owner] && !openacc[owner] -> q[owner]!me; watch[owner]++
    fi;
#ifndef FAULT_NO_HANDOVER_COUNT
    /* an owner asleep at its terminate alternative counts again */
    if :: ho -> count_in_parent(owner, chg) :: else fi;
#endif
    RELEASE(owner)
  }
  unlock(par[owner]);
#ifdef FAULT_CALLER_CLIMBS
  if
  :: chg ->
    assert(!freed[owner]); /* reads owner->parent */
    count_upward(par[owner])
  :: else
  fi;
#endif
  if
  :: refused ->
    ORDER(me);
    atomic { ACQUIRE(me); cst[me] = DONE; ends[me]++; assert(ends[me] == 1); RELEASE(me) }
  :: else ->
    /* wait_for_completion: the spin before the first sleep looks at the
       owner's word without a lock (spin_then_yield's partner), at any moment
       before the watcher count it holds is let go */
    atomic { assert(!freed[owner]); watch[owner]-- }
    /* a spin that saw the call ended leaves without the lock, the caller
       runnable throughout; one that gave up sets its state under the lock
       and tests again */
    if
    :: cst[me] == DONE || cst[me] == CANCELLED -> skip
    :: true ->
      ORDER(me);
      atomic { ACQUIRE(me); st[me] = ECS }
      do
      :: cst[me] == DONE || cst[me] == CANCELLED -> break
      :: else -> cvwait(me)
      od;
      atomic { st[me] = RUN; RELEASE(me) }
    fi
  fi;
  assert(ends[me] == 1)
  :: else
  fi;
  chg = 0;
  ho = 0;
  refused = 0;
  go = 0
}

/* complete_rendezvous for the call of c */
inline serve(c) {
  callof[me] = 0;
  end_call(c, DONE)
}

/* A server's loop: selective_wait(entry 1, terminate_mode) until its
   master takes the alternative; then the body ends. The select holds the
   server's lock alone; only the wait, once its spin has run out, takes the
   parent's lock to count the server at its alternative. */
inline server_loop() {
  do
  :: ORDER(me);
    atomic {
      ACQUIRE(me);
      if
      :: tnow[me] -> RELEASE(me); r = 1
      :: !tnow[me] && nempty(q[me]) ->
        /* select_task_entry_call: a queued call */
        q[me]?c; callof[me] = c + 1; cst[c] = ACCEPTED; RELEASE(me); r = 2
      :: !tnow[me] && empty(q[me]) ->
        /* spin_for_hand_over: the accepts published, the server runnable and
           counted awake */
        openacc[me] = 1;
        RELEASE(me);
        r = 3
      fi
    }
    if
    :: r == 1 -> break
    :: r == 2 ->
      r = 0;
      serve(c);
      c = 0
    :: r == 3 ->
      r = 0;
      /* the spin's last look at open_accepts, without the lock (earlier
         looks that found them set change nothing): seen cleared, it leaves
         on what it saw; else (it ran out) the server counts itself at its
         alternative under the two locks, after testing again */
      if
      :: !openacc[me] -> spun = 1
      :: true -> skip
      fi;
      if
      :: spun -> lock(me)
      :: else ->
        lock(par[me]);
        ORDER(me);
        atomic {
          ACQUIRE(me);
          if
#ifdef FAULT_COUNT_OUT_WITHOUT_RETEST
          :: true ->
#else
          :: openacc[me] ->
#endif
            /* wait_for_call_or_terminate: asleep in the counts */
            st[me] = ACC; topen[me] = 1; awake[me]--; gawake[me] = 0; gext[me] = 0;
            count_in_parent(me, chg);
            RELEASE(me);
            r = 3
          :: else -> skip /* handed over since the spin: counted awake throughout */
          fi
        }
        unlock(par[me]);
        if
        :: r == 3 ->
          r = 0;
          if :: chg -> count_upward(par[me]) :: else chg = 0 fi;
          lock(me);
          do
          :: !openacc[me] -> break
          :: else -> cvwait(me)
          od;
          st[me] = RUN;
          if
          :: tnow[me] -> topen[me] = 0; unlock(me); break
          :: else
          fi;
#ifndef FAULT_CALLER_CLIMBS
          /* the woken owner carries its parent's change further up */
          unlock(me);
          count_upward(par[me]);
          lock(me)
#endif
        :: else
        fi
      fi;
      spun = 0;
      assert(callof[me] != 0); /* a call was handed over */
      c = callof[me] - 1;
      unlock(me);
      serve(c);
      c = 0
    fi
  od
}

/* ---- tasks (tasks.cpp) ---- */

/* take_terminate_alternatives(self), holding rts_lock and self's lock */
inline take(self) {
  /* nothing under the master is awake on its own account */
  assert(((gawake[A] && !gext[A] && !tnow[A]) == 0 || !(desc[self] & (1 << A))) &&
         ((gawake[B] && !gext[B] && !tnow[B]) == 0 || !(desc[self] & (1 << B))) &&
         ((gawake[D] && !gext[D] && !tnow[D]) == 0 || !(desc[self] & (1 << D))));
  c = 0;
  do
  :: c == NT -> break
  :: c < NT && !(kids[self] & (1 << c)) -> c++
  :: c < NT && (kids[self] & (1 << c)) ->
    ORDER(c);
    atomic {
      ACQUIRE(c);
      if
      :: st[c] != TERM ->
        assert(topen[c]); /* "a dependent asleep elsewhere" */
        assert(callof[c] == 0); /* it serves no call */
        tnow[c] = 1;
        callable[c] = 0;
        openacc[c] = 0;
        sleeping[c] = 0;
        told++
      :: else
      fi;
      RELEASE(c)
    }
    c++
  od
}

/* complete_master_of(self) for its one master */
inline complete_master() {
  lock_rts();
  lock(me);
  c = 0;
  do
  :: c == NT -> break
  :: c < NT && !(kids[me] & (1 << c)) -> c++
  :: c < NT && (kids[me] & (1 << c)) ->
    ORDER(c);
    atomic { ACQUIRE(c); if :: counted[c] -> wc[me]++ :: else fi; RELEASE(c) }
    c++
  od;
  st[me] = MCS;
  unlock(me);
  unlock_rts();
  do
  :: lock(me);
    do
    :: wc[me] == 0 -> break
    :: else -> cvwait(me)
    od;
    unlock(me);
    lock_rts();
    lock(me);
#ifdef FAULT_NO_RECOUNT
    settled = 1;
#else
    settled = (wc[me] == 0);
#endif
    told = 0;
    if :: settled -> take(me); wc[me] = told :: else fi;
    if :: settled && told == 0 -> st[me] = RUN :: else fi;
    unlock(me);
    unlock_rts();
    if :: settled && told == 0 -> break :: else settled = 0 fi
  od;
  settled = 0;
  told = 0;
  /* free the dependents' records, each under global_task_lock */
  c = 0;
  do
  :: c == NT -> break
  :: c < NT && !(kids[me] & (1 << c)) -> c++
  :: c < NT && (kids[me] & (1 << c)) ->
    ORDER(c);
    atomic { ACQUIRE(c); assert(!callable[c]); RELEASE(c) }
    lock_g();
#ifdef FAULT_FREE_WHILE_WATCHED
    atomic { finished[c] -> freed[c] = 1 } /* thread.join, then free */
#else
    /* thread.join, the wait for watchers, then free */
    atomic { finished[c] && watch[c] == 0 -> freed[c] = 1 }
#endif
    unlock_g();
    c++
  od
}

/* terminate_task: complete_task, the body-level master, make_passive */
inline terminate_task() {
  lock(me);
  callable[me] = 0;
  do
  :: nempty(q[me]) -> q[me]?c; unlock(me); end_call(c, CANCELLED); lock(me)
  :: empty(q[me]) -> break
  od;
  unlock(me);
  if :: kids[me] != 0 -> complete_master() :: else fi;
  lock_g();
  lock(par[me]);
  ORDER(me);
  atomic {
    ACQUIRE(me);
    pc = 0;
    st[me] = TERM;
    awake[me] = 0;
    gawake[me] = 0;
    if
    :: counted[me] -> counted[me] = 0; awake[par[me]]--; pc = (awake[par[me]] == 0)
    :: else
    fi;
    if
    :: st[par[me]] == MCS -> wc[par[me]]--; if :: wc[par[me]] == 0 -> sleeping[par[me]] = 0 :: else fi
    :: else
    fi;
    RELEASE(me)
  }
  unlock(par[me]);
  if :: pc -> count_upward(par[me]) :: else fi;
  pc = 0;
  unlock_g();
  finished[me] = 1
}

#define LOCALS byte c, u, pp, told; bool chg, pc, settled, refused, ho, go, spun; byte held, r

proctype master(byte me) {
  LOCALS;
  complete_master()
}

proctype server(byte me) {
  LOCALS;
  server_loop();
  terminate_task()
}

/* D: a client that may call B, then a nested server */
proctype nested(byte me) {
  LOCALS;
#ifdef D_CALLS_B
  call_simple(B);
#endif
  server_loop();
  terminate_task()
}

proctype outsider(byte me) {
  LOCALS;
#if defined(E_CALLS_B)
  call_simple(B)
#elif defined(E_CALLS_D)
  call_simple(D)
#else
  skip
#endif
}

init {
  byte i;
  atomic {
    par[M] = NONE; par[A] = M; par[B] = M; par[D] = A; par[E] = NONE;
    anc[A] = 1 << M; anc[B] = 1 << M; anc[D] = (1 << M) | (1 << A);
    kids[M] = (1 << A) | (1 << B); kids[A] = 1 << D;
    desc[M] = (1 << A) | (1 << B) | (1 << D); desc[A] = 1 << D;
    for (i : 0 .. NT - 1) { st[i] = RUN; callable[i] = 1; gawake[i] = 1 }
    /* awake_count: itself plus its awake dependents */
    awake[M] = 3; awake[A] = 2; awake[B] = 1; awake[D] = 1; awake[E] = 1;
    counted[A] = 1; counted[B] = 1; counted[D] = 1;
    run master(M);
    run server(A);
    run server(B);
    run nested(D);
    run outsider(E)
  }
}
