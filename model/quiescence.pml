/*
 * The monitor's look at every task (tasking/quiescence.cpp) and what it does
 * with a moment when every task is durably blocked: the virtual clock's jump
 * to the earliest deadline, and the deadlock report. The tasks wait as every
 * runtime wait does (tasking/os/sync.cpp): under their lock they test their
 * condition, publish their state and deadline, read their condition
 * variable's count, let the lock go, park (the parked bit, only if the count
 * is unchanged), tell the monitor (the park observer), and sleep in the
 * kernel while the word still reads so. A waker changes the condition under
 * the sleeper's lock and signals: the count goes up and parked turns into
 * woken at once; the kernel's wake comes after the lock is let go. On the
 * virtual clock a timed wait has no time-out: only a signal ends a sleep.
 *
 * Scenario: task 0 delays until the virtual instant 1, then hands a call to
 * task 1 (its condition, and a signal) and delays until 3; task 1 waits for
 * the call with no deadline, then delays until 2. The monitor looks each
 * time a task has parked or ended: two passes over the tasks, each task read
 * under its lock (state, deadline, parked, woken, count); every task that
 * has not ended must be in a wait, parked and not woken, and the second pass
 * must read what the first did. Then it jumps the clock to the earliest
 * deadline and signals the tasks due, or, with no deadline, reports a
 * deadlock.
 *
 * Properties:
 *   - the clock never jumps past a task that can run: at the jump every task
 *     that has not ended sleeps (parked, not woken), and no deadline is
 *     passed over (assert);
 *   - no report while anything can go on: a report asserts that every task
 *     sleeps with no deadline, which never holds here (assert);
 *   - no wake-up lost across a jump: every task ends (Spin's end states; a
 *     task left asleep leaves the monitor waiting for a park for ever).
 *
 * Planted faults:
 *   FAULT_IGNORE_HANDOVER  the look counts a task as blocked by its state
 *                          alone: a task handed a call and not yet running
 *                          is jumped past;
 *   FAULT_WOKEN_AS_BLOCKED the look counts a woken task (signalled, not yet
 *                          running) as blocked;
 *   FAULT_ONE_PASS         the look makes one pass: a task read asleep early
 *                          may have been woken by one read later;
 *   FAULT_JUMP_WITHOUT_WAKE the jump moves the clock but signals nobody: the
 *                          tasks due sleep on (a wake-up lost across the
 *                          jump).
 * Each must be reported (an assertion, or for the last an invalid end
 * state).
 *
 * Not modelled: the real clock (time-outs there end sleeps by themselves, and
 * a timed wait is never a deadlock), spurious futex returns other than the
 * stale wakes the model has (alike: a task so woken re-reads the clock and
 * parks again with the same count), and threads that are not tasks. Of
 * those, the keeper of the masters' deadlines takes part in a look as a
 * sleeper with a deadline; the look holds the keeper's lock throughout, so
 * that it reads the keeper's sleep once, not in two passes: nothing can
 * change it meanwhile but a time-out on the real clock, after which the
 * keeper still cannot act before the look ends. The dump's printer, waiting
 * for its signal, wakes no task.
 */

#define NT 2
#define NONE 255
#define RUN 0
#define WAIT 1
#define DONE 2

byte now = 0;

/* per task, guarded by its lock: */
bool lk[NT];
byte state[NT];
byte deadline[NT];
bool cond[NT];         /* the condition of its wait */
/* its condition variable's word, and the kernel's queue */
byte count[NT];        /* modulo 4: only its change matters */
bool parked[NT];
bool woken[NT];
bool in_kernel[NT];

byte pokes = 0;        /* parks and ends told to the monitor */

inline lock(i) { atomic { !lk[i] -> lk[i] = true } }
inline unlock(i) { lk[i] = false }

/* os_cond::signal under i's lock, then the wake that unlock issues */
inline signal_and_unlock(i, was_parked) {
  atomic {
    count[i] = (count[i] + 1) % 4;
    was_parked = parked[i];
    if
    :: parked[i] -> parked[i] = false; woken[i] = true
    :: else -> skip
    fi
  }
  unlock(i);
  if
  :: was_parked -> in_kernel[i] = false
  :: else -> skip
  fi
}

/* one runtime wait of task me, until its condition or deadline dl */
inline wait(me, dl, seen, did_park) {
  lock(me);
  state[me] = WAIT;
  do
  :: cond[me] || (dl != NONE && now >= dl) -> break
  :: else ->
     deadline[me] = dl;
     seen = count[me];
     unlock(me);
     atomic {
       did_park = count[me] == seen;
       if
       :: did_park -> parked[me] = true
       :: else -> skip
       fi
     }
     if
     :: did_park ->
        pokes++;  /* the park observer */
        atomic {
          if
          :: parked[me] && count[me] == seen -> in_kernel[me] = true
          :: else -> skip
          fi
        }
        atomic { !in_kernel[me] -> parked[me] = false; woken[me] = false }
     :: else -> skip
     fi;
     lock(me);
     deadline[me] = NONE
  od;
  cond[me] = false;
  state[me] = RUN;
  unlock(me)
}

proctype task0() {
  byte seen; bool did_park, was_parked;
  wait(0, 1, seen, did_park);
  assert(now == 1);
  /* hand a call over to task 1 */
  lock(1);
  cond[1] = true;
  signal_and_unlock(1, was_parked);
  wait(0, 3, seen, did_park);
  assert(now == 3);
  atomic { state[0] = DONE; pokes++ }
}

proctype task1() {
  byte seen; bool did_park;
  wait(1, NONE, seen, did_park);
  assert(now >= 1);
  wait(1, 2, seen, did_park);
  assert(now == 2);
  atomic { state[1] = DONE; pokes++ }
}

/* a task counts as blocked */
inline blocked(s, p, w, b) {
#if defined(FAULT_IGNORE_HANDOVER)
  b = s == WAIT
#elif defined(FAULT_WOKEN_AS_BLOCKED)
  b = s == WAIT && (p || w)
#else
  b = s == WAIT && p && !w
#endif
}

/* What cannot run: a task that has ended, or one in its wait with its
 * condition unmet and no signal on its way. Such a task may be between a
 * stale kernel wake (from a signal of an earlier sleep, issued after the
 * waker's unlock) and parking again with the same count, which both passes
 * then read alike; it can do nothing but re-test its condition and sleep
 * again, re-reading the clock, which is why a jump then is still right. */
#define asleep(i) (state[i] == DONE || (state[i] == WAIT && !woken[i] && !cond[i]))

proctype monitor() {
  byte seen_pokes = 0, i, next, s1[NT], c1[NT], d1[NT];
  bool p1[NT], w1[NT], b, quiet, was_parked;
  do
  :: atomic { state[0] == DONE && state[1] == DONE -> break }
  :: atomic { pokes != seen_pokes -> seen_pokes = pokes };
     quiet = true;
     /* first pass, newest task first as the list runs */
     i = NT;
     do
     :: i == 0 -> break
     :: else ->
        i--;
        lock(i);
        atomic {
          s1[i] = state[i]; p1[i] = parked[i]; w1[i] = woken[i]; c1[i] = count[i];
          d1[i] = deadline[i]
        }
        unlock(i);
        blocked(s1[i], p1[i], w1[i], b);
        if
        :: s1[i] != DONE && !b -> quiet = false
        :: else -> skip
        fi
     od;
#ifndef FAULT_ONE_PASS
     /* second pass: the same sleep, no signal since */
     i = NT;
     do
     :: i == 0 || !quiet -> break
     :: else ->
        i--;
        lock(i);
        atomic {
          if
          :: state[i] != s1[i] || parked[i] != p1[i] || woken[i] != w1[i] || count[i] != c1[i] ->
             quiet = false
          :: else -> skip
          fi
        }
        unlock(i)
     od;
#endif
     /* with every task ended there is nothing to act on */
     if
     :: s1[0] == DONE && s1[1] == DONE -> quiet = false
     :: else -> skip
     fi;
     if
     :: quiet ->
        next = NONE;
        i = 0;
        do
        :: i == NT -> break
        :: else ->
           if
           :: s1[i] == WAIT && d1[i] < next -> next = d1[i]
           :: else -> skip
           fi;
           i++
        od;
        if
        :: next != NONE ->
           atomic {
             /* the jump: nothing may run, no deadline be passed over */
             assert(asleep(0) && asleep(1));
             assert(state[0] != WAIT || deadline[0] == NONE || deadline[0] >= next);
             assert(state[1] != WAIT || deadline[1] == NONE || deadline[1] >= next);
             now = next
           };
           i = 0;
           do
           :: i == NT -> break
           :: else ->
              if
#ifndef FAULT_JUMP_WITHOUT_WAKE
              :: s1[i] == WAIT && d1[i] <= now ->
                 lock(i);
                 signal_and_unlock(i, was_parked)
#endif
              :: else -> skip
              fi;
              i++
           od
        :: else ->
           /* the report: only a true deadlock, which this scenario has not */
           assert(asleep(0) && asleep(1) && !(state[0] == DONE && state[1] == DONE) &&
                  (state[0] != WAIT || deadline[0] == NONE) &&
                  (state[1] != WAIT || deadline[1] == NONE));
        fi
     :: else -> skip
     fi
  od
}

init {
  byte i;
  for (i : 0 .. NT - 1) { deadline[i] = NONE }
  atomic { run task0(); run task1(); run monitor() }
}
