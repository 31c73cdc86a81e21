#define rand	pan_rand
#define pthread_equal(a,b)	((a)==(b))
#if defined(HAS_CODE) && defined(VERBOSE)
	#ifdef BFS_PAR
		bfs_printf("Pr: %d Tr: %d\n", II, t->forw);
	#else
		cpu_printf("Pr: %d Tr: %d\n", II, t->forw);
	#endif
#endif
	switch (t->forw) {
	default: Uerror("bad forward move");
	case 0:	/* if without executable clauses */
		continue;
	case 1: /* generic 'goto' or 'skip' */
		IfNotBlocked
		_m = 3; goto P999;
	case 2: /* generic 'else' */
		IfNotBlocked
		if (trpt->o_pm&1) continue;
		_m = 3; goto P999;

		 /* PROC :init: */
	case 3: // STATE 1 - park.pml:322 - [credit = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[2][1] = 1;
		(trpt+1)->bup.oval = ((int)now.credit);
		now.credit = 0;
#ifdef VAR_RANGES
		logval("credit", ((int)now.credit));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 4: // STATE 2 - park.pml:322 - [credit = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[2][2] = 1;
		(trpt+1)->bup.oval = ((int)now.credit);
		now.credit = 1;
#ifdef VAR_RANGES
		logval("credit", ((int)now.credit));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 5: // STATE 3 - park.pml:322 - [credit = 4] (0:0:1 - 1)
		IfNotBlocked
		reached[2][3] = 1;
		(trpt+1)->bup.oval = ((int)now.credit);
		now.credit = 4;
#ifdef VAR_RANGES
		logval("credit", ((int)now.credit));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 6: // STATE 6 - park.pml:323 - [since_probe = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[2][6] = 1;
		(trpt+1)->bup.oval = ((int)now.since_probe);
		now.since_probe = 0;
#ifdef VAR_RANGES
		logval("since_probe", ((int)now.since_probe));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 7: // STATE 7 - park.pml:323 - [since_probe = (3-1)] (0:0:1 - 1)
		IfNotBlocked
		reached[2][7] = 1;
		(trpt+1)->bup.oval = ((int)now.since_probe);
		now.since_probe = (3-1);
#ifdef VAR_RANGES
		logval("since_probe", ((int)now.since_probe));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 8: // STATE 10 - park.pml:324 - [(run waiter())] (0:0:0 - 3)
		IfNotBlocked
		reached[2][10] = 1;
		if (!(addproc(II, 1, 1, 0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 9: // STATE 11 - park.pml:325 - [(run waker(1))] (0:0:0 - 1)
		IfNotBlocked
		reached[2][11] = 1;
		if (!(addproc(II, 1, 0, 1)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 10: // STATE 12 - park.pml:326 - [(run waker(2))] (0:0:0 - 1)
		IfNotBlocked
		reached[2][12] = 1;
		if (!(addproc(II, 1, 0, 2)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 11: // STATE 14 - park.pml:328 - [-end-] (0:0:0 - 1)
		IfNotBlocked
		reached[2][14] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* PROC waiter */
	case 12: // STATE 1 - park.pml:129 - [old = mword] (0:0:1 - 1)
		IfNotBlocked
		reached[1][1] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->old);
		((P1 *)_this)->old = ((int)now.mword);
#ifdef VAR_RANGES
		logval("waiter:old", ((int)((P1 *)_this)->old));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 13: // STATE 2 - park.pml:131 - [((mword==0))] (30:0:1 - 1)
		IfNotBlocked
		reached[1][2] = 1;
		if (!((((int)now.mword)==0)))
			continue;
		/* merge: mword = 1(30, 3, 30) */
		reached[1][3] = 1;
		(trpt+1)->bup.oval = ((int)now.mword);
		now.mword = 1;
#ifdef VAR_RANGES
		logval("mword", ((int)now.mword));
#endif
		;
		/* merge: .(goto)(30, 7, 30) */
		reached[1][7] = 1;
		;
		/* merge: .(goto)(0, 31, 30) */
		reached[1][31] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 14: // STATE 7 - park.pml:134 - [.(goto)] (0:30:0 - 2)
		IfNotBlocked
		reached[1][7] = 1;
		;
		/* merge: .(goto)(0, 31, 30) */
		reached[1][31] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 15: // STATE 5 - park.pml:132 - [(1)] (30:0:0 - 1)
		IfNotBlocked
		reached[1][5] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(30, 7, 30) */
		reached[1][7] = 1;
		;
		/* merge: .(goto)(0, 31, 30) */
		reached[1][31] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 16: // STATE 9 - park.pml:136 - [((old==0))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][9] = 1;
		if (!((((int)((P1 *)_this)->old)==0)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P1 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 17: // STATE 12 - park.pml:138 - [old = mword] (0:28:2 - 1)
		IfNotBlocked
		reached[1][12] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->old);
		((P1 *)_this)->old = ((int)now.mword);
#ifdef VAR_RANGES
		logval("waiter:old", ((int)((P1 *)_this)->old));
#endif
		;
		/* merge: mword = 2(28, 13, 28) */
		reached[1][13] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mword);
		now.mword = 2;
#ifdef VAR_RANGES
		logval("mword", ((int)now.mword));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 18: // STATE 15 - park.pml:140 - [((old==0))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][15] = 1;
		if (!((((int)((P1 *)_this)->old)==0)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P1 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 19: // STATE 18 - park.pml:145 - [((mword==2))] (27:0:1 - 1)
		IfNotBlocked
		reached[1][18] = 1;
		if (!((((int)now.mword)==2)))
			continue;
		/* merge: on_mutex[0] = 1(27, 19, 27) */
		reached[1][19] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[0]);
		now.on_mutex[0] = 1;
#ifdef VAR_RANGES
		logval("on_mutex[0]", ((int)now.on_mutex[0]));
#endif
		;
		/* merge: .(goto)(27, 23, 27) */
		reached[1][23] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 20: // STATE 23 - park.pml:148 - [.(goto)] (0:27:0 - 2)
		IfNotBlocked
		reached[1][23] = 1;
		;
		_m = 3; goto P999; /* 0 */
	case 21: // STATE 21 - park.pml:146 - [(1)] (27:0:0 - 1)
		IfNotBlocked
		reached[1][21] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(27, 23, 27) */
		reached[1][23] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 22: // STATE 25 - park.pml:149 - [(!(on_mutex[0]))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][25] = 1;
		if (!( !(((int)now.on_mutex[0]))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 23: // STATE 33 - park.pml:152 - [inside = (inside+1)] (0:195:1 - 1)
		IfNotBlocked
		reached[1][33] = 1;
		(trpt+1)->bup.oval = ((int)now.inside);
		now.inside = (((int)now.inside)+1);
#ifdef VAR_RANGES
		logval("inside", ((int)now.inside));
#endif
		;
		/* merge: assert((inside==1))(195, 34, 195) */
		reached[1][34] = 1;
		spin_assert((((int)now.inside)==1), "(inside==1)", II, tt, t);
		_m = 3; goto P999; /* 1 */
	case 24: // STATE 37 - park.pml:281 - [((events<2))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][37] = 1;
		if (!((((int)now.events)<2)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 25: // STATE 38 - park.pml:159 - [inside = (inside-1)] (0:44:3 - 1)
		IfNotBlocked
		reached[1][38] = 1;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((int)now.inside);
		now.inside = (((int)now.inside)-1);
#ifdef VAR_RANGES
		logval("inside", ((int)now.inside));
#endif
		;
		/* merge: wake = wake_pending(44, 39, 44) */
		reached[1][39] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P1 *)_this)->wake);
		((P1 *)_this)->wake = ((int)now.wake_pending);
#ifdef VAR_RANGES
		logval("waiter:wake", ((int)((P1 *)_this)->wake));
#endif
		;
		/* merge: wake_pending = 0(44, 40, 44) */
		reached[1][40] = 1;
		(trpt+1)->bup.ovals[2] = ((int)now.wake_pending);
		now.wake_pending = 0;
#ifdef VAR_RANGES
		logval("wake_pending", ((int)now.wake_pending));
#endif
		;
		_m = 3; goto P999; /* 2 */
	case 26: // STATE 42 - park.pml:160 - [old = mword] (0:59:2 - 1)
		IfNotBlocked
		reached[1][42] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->old);
		((P1 *)_this)->old = ((int)now.mword);
#ifdef VAR_RANGES
		logval("waiter:old", ((int)((P1 *)_this)->old));
#endif
		;
		/* merge: mword = 0(59, 43, 59) */
		reached[1][43] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mword);
		now.mword = 0;
#ifdef VAR_RANGES
		logval("mword", ((int)now.mword));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 27: // STATE 45 - park.pml:162 - [((old==2))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][45] = 1;
		if (!((((int)((P1 *)_this)->old)==2)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P1 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 28: // STATE 46 - park.pml:166 - [(on_mutex[0])] (67:0:1 - 1)
		IfNotBlocked
		reached[1][46] = 1;
		if (!(((int)now.on_mutex[0])))
			continue;
		/* merge: on_mutex[0] = 0(67, 47, 67) */
		reached[1][47] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[0]);
		now.on_mutex[0] = 0;
#ifdef VAR_RANGES
		logval("on_mutex[0]", ((int)now.on_mutex[0]));
#endif
		;
		/* merge: .(goto)(67, 55, 67) */
		reached[1][55] = 1;
		;
		/* merge: .(goto)(0, 60, 67) */
		reached[1][60] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 29: // STATE 55 - park.pml:171 - [.(goto)] (0:67:0 - 4)
		IfNotBlocked
		reached[1][55] = 1;
		;
		/* merge: .(goto)(0, 60, 67) */
		reached[1][60] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 30: // STATE 48 - park.pml:167 - [(on_mutex[1])] (67:0:1 - 1)
		IfNotBlocked
		reached[1][48] = 1;
		if (!(((int)now.on_mutex[1])))
			continue;
		/* merge: on_mutex[1] = 0(67, 49, 67) */
		reached[1][49] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[1]);
		now.on_mutex[1] = 0;
#ifdef VAR_RANGES
		logval("on_mutex[1]", ((int)now.on_mutex[1]));
#endif
		;
		/* merge: .(goto)(67, 55, 67) */
		reached[1][55] = 1;
		;
		/* merge: .(goto)(0, 60, 67) */
		reached[1][60] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 31: // STATE 50 - park.pml:168 - [(on_mutex[2])] (67:0:1 - 1)
		IfNotBlocked
		reached[1][50] = 1;
		if (!(((int)now.on_mutex[2])))
			continue;
		/* merge: on_mutex[2] = 0(67, 51, 67) */
		reached[1][51] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[2]);
		now.on_mutex[2] = 0;
#ifdef VAR_RANGES
		logval("on_mutex[2]", ((int)now.on_mutex[2]));
#endif
		;
		/* merge: .(goto)(67, 55, 67) */
		reached[1][55] = 1;
		;
		/* merge: .(goto)(0, 60, 67) */
		reached[1][60] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 32: // STATE 53 - park.pml:169 - [(1)] (67:0:0 - 1)
		IfNotBlocked
		reached[1][53] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(67, 55, 67) */
		reached[1][55] = 1;
		;
		/* merge: .(goto)(0, 60, 67) */
		reached[1][60] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 33: // STATE 61 - park.pml:175 - [(wake)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][61] = 1;
		if (!(((int)((P1 *)_this)->wake)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: wake */  (trpt+1)->bup.oval = ((P1 *)_this)->wake;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->wake = 0;
		_m = 3; goto P999; /* 0 */
	case 34: // STATE 62 - park.pml:120 - [waiter_on_cond = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][62] = 1;
		(trpt+1)->bup.oval = ((int)now.waiter_on_cond);
		now.waiter_on_cond = 0;
#ifdef VAR_RANGES
		logval("waiter_on_cond", ((int)now.waiter_on_cond));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 35: // STATE 70 - park.pml:183 - [beside = 0] (0:79:7 - 1)
		IfNotBlocked
		reached[1][70] = 1;
		(trpt+1)->bup.ovals = grab_ints(7);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->_2_6_beside);
		((P1 *)_this)->_2_6_beside = 0;
#ifdef VAR_RANGES
		logval("waiter:beside", ((int)((P1 *)_this)->_2_6_beside));
#endif
		;
		/* merge: several = 0(79, 71, 79) */
		reached[1][71] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P1 *)_this)->_2_6_several);
		((P1 *)_this)->_2_6_several = 0;
#ifdef VAR_RANGES
		logval("waiter:several", ((int)((P1 *)_this)->_2_6_several));
#endif
		;
		/* merge: parked_hint = 0(79, 72, 79) */
		reached[1][72] = 1;
		(trpt+1)->bup.ovals[2] = ((int)((P1 *)_this)->_2_6_parked_hint);
		((P1 *)_this)->_2_6_parked_hint = 0;
#ifdef VAR_RANGES
		logval("waiter:parked_hint", ((int)((P1 *)_this)->_2_6_parked_hint));
#endif
		;
		/* merge: woke = 0(79, 73, 79) */
		reached[1][73] = 1;
		(trpt+1)->bup.ovals[3] = ((int)((P1 *)_this)->_2_6_woke);
		((P1 *)_this)->_2_6_woke = 0;
#ifdef VAR_RANGES
		logval("waiter:woke", ((int)((P1 *)_this)->_2_6_woke));
#endif
		;
		/* merge: reached = 0(79, 74, 79) */
		reached[1][74] = 1;
		(trpt+1)->bup.ovals[4] = ((int)((P1 *)_this)->_2_6_reached);
		((P1 *)_this)->_2_6_reached = 0;
#ifdef VAR_RANGES
		logval("waiter:reached", ((int)((P1 *)_this)->_2_6_reached));
#endif
		;
		/* merge: limit = 0(79, 75, 79) */
		reached[1][75] = 1;
		(trpt+1)->bup.ovals[5] = ((int)((P1 *)_this)->_2_6_limit);
		((P1 *)_this)->_2_6_limit = 0;
#ifdef VAR_RANGES
		logval("waiter:limit", ((int)((P1 *)_this)->_2_6_limit));
#endif
		;
		/* merge: rounds = 0(79, 76, 79) */
		reached[1][76] = 1;
		(trpt+1)->bup.ovals[6] = ((int)((P1 *)_this)->_2_6_rounds);
		((P1 *)_this)->_2_6_rounds = 0;
#ifdef VAR_RANGES
		logval("waiter:rounds", ((int)((P1 *)_this)->_2_6_rounds));
#endif
		;
		_m = 3; goto P999; /* 6 */
	case 36: // STATE 77 - park.pml:186 - [beside = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][77] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_beside);
		((P1 *)_this)->_2_6_beside = 1;
#ifdef VAR_RANGES
		logval("waiter:beside", ((int)((P1 *)_this)->_2_6_beside));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 37: // STATE 78 - park.pml:186 - [beside = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][78] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_beside);
		((P1 *)_this)->_2_6_beside = 0;
#ifdef VAR_RANGES
		logval("waiter:beside", ((int)((P1 *)_this)->_2_6_beside));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 38: // STATE 81 - park.pml:187 - [several = 1] (0:0:2 - 1)
		IfNotBlocked
		reached[1][81] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->_2_6_several);
		((P1 *)_this)->_2_6_several = 1;
#ifdef VAR_RANGES
		logval("waiter:several", ((int)((P1 *)_this)->_2_6_several));
#endif
		;
		if (TstOnly) return 1; /* TT */
		/* dead 2: _2_6_several */  
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->_2_6_several = 0;
		_m = 3; goto P999; /* 0 */
	case 39: // STATE 82 - park.pml:187 - [several = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][82] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_several);
		((P1 *)_this)->_2_6_several = 0;
#ifdef VAR_RANGES
		logval("waiter:several", ((int)((P1 *)_this)->_2_6_several));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 40: // STATE 85 - park.pml:188 - [parked_hint = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][85] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_parked_hint);
		((P1 *)_this)->_2_6_parked_hint = 1;
#ifdef VAR_RANGES
		logval("waiter:parked_hint", ((int)((P1 *)_this)->_2_6_parked_hint));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 41: // STATE 86 - park.pml:188 - [parked_hint = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][86] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_parked_hint);
		((P1 *)_this)->_2_6_parked_hint = 0;
#ifdef VAR_RANGES
		logval("waiter:parked_hint", ((int)((P1 *)_this)->_2_6_parked_hint));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 42: // STATE 89 - park.pml:189 - [woke = 1] (0:153:2 - 1)
		IfNotBlocked
		reached[1][89] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->_2_6_woke);
		((P1 *)_this)->_2_6_woke = 1;
#ifdef VAR_RANGES
		logval("waiter:woke", ((int)((P1 *)_this)->_2_6_woke));
#endif
		;
		/* merge: .(goto)(153, 92, 153) */
		reached[1][92] = 1;
		;
		/* merge: reached = 0(153, 93, 153) */
		reached[1][93] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P1 *)_this)->_2_6_reached);
		((P1 *)_this)->_2_6_reached = 0;
#ifdef VAR_RANGES
		logval("waiter:reached", ((int)((P1 *)_this)->_2_6_reached));
#endif
		;
		_m = 3; goto P999; /* 2 */
	case 43: // STATE 90 - park.pml:189 - [woke = 0] (0:153:2 - 1)
		IfNotBlocked
		reached[1][90] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->_2_6_woke);
		((P1 *)_this)->_2_6_woke = 0;
#ifdef VAR_RANGES
		logval("waiter:woke", ((int)((P1 *)_this)->_2_6_woke));
#endif
		;
		/* merge: .(goto)(153, 92, 153) */
		reached[1][92] = 1;
		;
		/* merge: reached = 0(153, 93, 153) */
		reached[1][93] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P1 *)_this)->_2_6_reached);
		((P1 *)_this)->_2_6_reached = 0;
#ifdef VAR_RANGES
		logval("waiter:reached", ((int)((P1 *)_this)->_2_6_reached));
#endif
		;
		_m = 3; goto P999; /* 2 */
	case 44: // STATE 93 - park.pml:190 - [reached = 0] (0:153:1 - 3)
		IfNotBlocked
		reached[1][93] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_reached);
		((P1 *)_this)->_2_6_reached = 0;
#ifdef VAR_RANGES
		logval("waiter:reached", ((int)((P1 *)_this)->_2_6_reached));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 45: // STATE 94 - park.pml:192 - [((events==2))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][94] = 1;
		if (!((((int)now.events)==2)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 46: // STATE 97 - park.pml:195 - [(parked_hint)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][97] = 1;
		if (!(((int)((P1 *)_this)->_2_6_parked_hint)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: _2_6_parked_hint */  (trpt+1)->bup.oval = ((P1 *)_this)->_2_6_parked_hint;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->_2_6_parked_hint = 0;
		_m = 3; goto P999; /* 0 */
	case 47: // STATE 100 - park.pml:202 - [(!(beside))] (113:0:1 - 1)
		IfNotBlocked
		reached[1][100] = 1;
		if (!( !(((int)((P1 *)_this)->_2_6_beside))))
			continue;
		/* merge: reached = 1(0, 101, 113) */
		reached[1][101] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_reached);
		((P1 *)_this)->_2_6_reached = 1;
#ifdef VAR_RANGES
		logval("waiter:reached", ((int)((P1 *)_this)->_2_6_reached));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 48: // STATE 102 - park.pml:207 - [((credit>0))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][102] = 1;
		if (!((((int)now.credit)>0)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 49: // STATE 103 - park.pml:207 - [limit = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][103] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_limit);
		((P1 *)_this)->_2_6_limit = 1;
#ifdef VAR_RANGES
		logval("waiter:limit", ((int)((P1 *)_this)->_2_6_limit));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 50: // STATE 105 - park.pml:209 - [since_probe = (since_probe+1)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][105] = 1;
		(trpt+1)->bup.oval = ((int)now.since_probe);
		now.since_probe = (((int)now.since_probe)+1);
#ifdef VAR_RANGES
		logval("since_probe", ((int)now.since_probe));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 51: // STATE 106 - park.pml:211 - [((since_probe>=3))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][106] = 1;
		if (!((((int)now.since_probe)>=3)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 52: // STATE 107 - park.pml:211 - [since_probe = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][107] = 1;
		(trpt+1)->bup.oval = ((int)now.since_probe);
		now.since_probe = 0;
#ifdef VAR_RANGES
		logval("since_probe", ((int)now.since_probe));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 53: // STATE 108 - park.pml:211 - [limit = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][108] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_limit);
		((P1 *)_this)->_2_6_limit = 1;
#ifdef VAR_RANGES
		logval("waiter:limit", ((int)((P1 *)_this)->_2_6_limit));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 54: // STATE 110 - park.pml:212 - [limit = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][110] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_limit);
		((P1 *)_this)->_2_6_limit = 0;
#ifdef VAR_RANGES
		logval("waiter:limit", ((int)((P1 *)_this)->_2_6_limit));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 55: // STATE 115 - park.pml:215 - [assert((since_probe<3))] (0:0:0 - 5)
		IfNotBlocked
		reached[1][115] = 1;
		spin_assert((((int)now.since_probe)<3), "(since_probe<3)", II, tt, t);
		_m = 3; goto P999; /* 0 */
	case 56: // STATE 116 - park.pml:216 - [rounds = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][116] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_rounds);
		((P1 *)_this)->_2_6_rounds = 0;
#ifdef VAR_RANGES
		logval("waiter:rounds", ((int)((P1 *)_this)->_2_6_rounds));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 57: // STATE 117 - park.pml:218 - [(!(limit))] (155:0:1 - 1)
		IfNotBlocked
		reached[1][117] = 1;
		if (!( !(((int)((P1 *)_this)->_2_6_limit))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: _2_6_limit */  (trpt+1)->bup.oval = ((P1 *)_this)->_2_6_limit;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->_2_6_limit = 0;
		/* merge: goto :b2(155, 118, 155) */
		reached[1][118] = 1;
		;
		/* merge: assert((reached==!(beside)))(155, 150, 155) */
		reached[1][150] = 1;
		spin_assert((((int)((P1 *)_this)->_2_6_reached)== !(((int)((P1 *)_this)->_2_6_beside))), "(reached== !(beside))", II, tt, t);
		/* merge: .(goto)(0, 152, 155) */
		reached[1][152] = 1;
		;
		/* merge: .(goto)(0, 154, 155) */
		reached[1][154] = 1;
		;
		_m = 3; goto P999; /* 4 */
	case 58: // STATE 119 - park.pml:219 - [((limit&&(events==2)))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][119] = 1;
		if (!((((int)((P1 *)_this)->_2_6_limit)&&(((int)now.events)==2))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: _2_6_limit */  (trpt+1)->bup.oval = ((P1 *)_this)->_2_6_limit;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->_2_6_limit = 0;
		_m = 3; goto P999; /* 0 */
	case 59: // STATE 120 - park.pml:221 - [credit = ( (((credit+2)>4)) -> (4) : ((credit+2)) )] (0:0:1 - 1)
		IfNotBlocked
		reached[1][120] = 1;
		(trpt+1)->bup.oval = ((int)now.credit);
		now.credit = ( (((((int)now.credit)+2)>4)) ? (4) : ((((int)now.credit)+2)) );
#ifdef VAR_RANGES
		logval("credit", ((int)now.credit));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 60: // STATE 121 - park.pml:222 - [assert((credit>0))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][121] = 1;
		spin_assert((((int)now.credit)>0), "(credit>0)", II, tt, t);
		_m = 3; goto P999; /* 0 */
	case 61: // STATE 123 - park.pml:224 - [((limit&&(events<2)))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][123] = 1;
		if (!((((int)((P1 *)_this)->_2_6_limit)&&(((int)now.events)<2))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 62: // STATE 124 - park.pml:226 - [woke = 1] (0:0:1 - 1)
		IfNotBlocked
		reached[1][124] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_woke);
		((P1 *)_this)->_2_6_woke = 1;
#ifdef VAR_RANGES
		logval("waiter:woke", ((int)((P1 *)_this)->_2_6_woke));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 63: // STATE 128 - park.pml:228 - [goto :b2] (0:155:0 - 1)
		IfNotBlocked
		reached[1][128] = 1;
		;
		/* merge: assert((reached==!(beside)))(155, 150, 155) */
		reached[1][150] = 1;
		spin_assert((((int)((P1 *)_this)->_2_6_reached)== !(((int)((P1 *)_this)->_2_6_beside))), "(reached== !(beside))", II, tt, t);
		/* merge: .(goto)(0, 152, 155) */
		reached[1][152] = 1;
		;
		/* merge: .(goto)(0, 154, 155) */
		reached[1][154] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 64: // STATE 129 - park.pml:229 - [((rounds<(2-1)))] (143:0:1 - 1)
		IfNotBlocked
		reached[1][129] = 1;
		if (!((((int)((P1 *)_this)->_2_6_rounds)<(2-1))))
			continue;
		/* merge: rounds = (rounds+1)(0, 130, 143) */
		reached[1][130] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_rounds);
		((P1 *)_this)->_2_6_rounds = (((int)((P1 *)_this)->_2_6_rounds)+1);
#ifdef VAR_RANGES
		logval("waiter:rounds", ((int)((P1 *)_this)->_2_6_rounds));
#endif
		;
		/* merge: .(goto)(0, 142, 143) */
		reached[1][142] = 1;
		;
		/* merge: .(goto)(0, 144, 143) */
		reached[1][144] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 65: // STATE 132 - park.pml:236 - [before = credit] (0:0:1 - 1)
		IfNotBlocked
		reached[1][132] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->_2_6_before);
		((P1 *)_this)->_2_6_before = ((int)now.credit);
#ifdef VAR_RANGES
		logval("waiter:before", ((int)((P1 *)_this)->_2_6_before));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 66: // STATE 133 - park.pml:236 - [((!(woke)&&(credit>0)))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][133] = 1;
		if (!(( !(((int)((P1 *)_this)->_2_6_woke))&&(((int)now.credit)>0))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 67: // STATE 134 - park.pml:236 - [credit = (credit-1)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][134] = 1;
		(trpt+1)->bup.oval = ((int)now.credit);
		now.credit = (((int)now.credit)-1);
#ifdef VAR_RANGES
		logval("credit", ((int)now.credit));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 68: // STATE 139 - park.pml:238 - [assert((!(woke)||(credit==before)))] (0:0:0 - 3)
		IfNotBlocked
		reached[1][139] = 1;
		spin_assert(( !(((int)((P1 *)_this)->_2_6_woke))||(((int)now.credit)==((int)((P1 *)_this)->_2_6_before))), "( !(woke)||(credit==before))", II, tt, t);
		_m = 3; goto P999; /* 0 */
	case 69: // STATE 147 - park.pml:242 - [(1)] (155:0:0 - 1)
		IfNotBlocked
		reached[1][147] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(155, 149, 155) */
		reached[1][149] = 1;
		;
		/* merge: assert((reached==!(beside)))(155, 150, 155) */
		reached[1][150] = 1;
		spin_assert((((int)((P1 *)_this)->_2_6_reached)== !(((int)((P1 *)_this)->_2_6_beside))), "(reached== !(beside))", II, tt, t);
		/* merge: .(goto)(0, 152, 155) */
		reached[1][152] = 1;
		;
		/* merge: .(goto)(0, 154, 155) */
		reached[1][154] = 1;
		;
		_m = 3; goto P999; /* 4 */
	case 70: // STATE 150 - park.pml:245 - [assert((reached==!(beside)))] (0:155:0 - 10)
		IfNotBlocked
		reached[1][150] = 1;
		spin_assert((((int)((P1 *)_this)->_2_6_reached)== !(((int)((P1 *)_this)->_2_6_beside))), "(reached== !(beside))", II, tt, t);
		/* merge: .(goto)(0, 152, 155) */
		reached[1][152] = 1;
		;
		/* merge: .(goto)(0, 154, 155) */
		reached[1][154] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 71: // STATE 155 - park.pml:248 - [assert((credit<=4))] (0:0:0 - 5)
		IfNotBlocked
		reached[1][155] = 1;
		spin_assert((((int)now.credit)<=4), "(credit<=4)", II, tt, t);
		_m = 3; goto P999; /* 0 */
	case 72: // STATE 157 - park.pml:129 - [old = mword] (0:0:1 - 1)
		IfNotBlocked
		reached[1][157] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->old);
		((P1 *)_this)->old = ((int)now.mword);
#ifdef VAR_RANGES
		logval("waiter:old", ((int)((P1 *)_this)->old));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 73: // STATE 158 - park.pml:131 - [((mword==0))] (186:0:1 - 1)
		IfNotBlocked
		reached[1][158] = 1;
		if (!((((int)now.mword)==0)))
			continue;
		/* merge: mword = 1(186, 159, 186) */
		reached[1][159] = 1;
		(trpt+1)->bup.oval = ((int)now.mword);
		now.mword = 1;
#ifdef VAR_RANGES
		logval("mword", ((int)now.mword));
#endif
		;
		/* merge: .(goto)(186, 163, 186) */
		reached[1][163] = 1;
		;
		/* merge: .(goto)(0, 187, 186) */
		reached[1][187] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 74: // STATE 163 - park.pml:134 - [.(goto)] (0:186:0 - 2)
		IfNotBlocked
		reached[1][163] = 1;
		;
		/* merge: .(goto)(0, 187, 186) */
		reached[1][187] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 75: // STATE 161 - park.pml:132 - [(1)] (186:0:0 - 1)
		IfNotBlocked
		reached[1][161] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(186, 163, 186) */
		reached[1][163] = 1;
		;
		/* merge: .(goto)(0, 187, 186) */
		reached[1][187] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 76: // STATE 165 - park.pml:136 - [((old==0))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][165] = 1;
		if (!((((int)((P1 *)_this)->old)==0)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P1 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 77: // STATE 168 - park.pml:138 - [old = mword] (0:184:2 - 1)
		IfNotBlocked
		reached[1][168] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->old);
		((P1 *)_this)->old = ((int)now.mword);
#ifdef VAR_RANGES
		logval("waiter:old", ((int)((P1 *)_this)->old));
#endif
		;
		/* merge: mword = 2(184, 169, 184) */
		reached[1][169] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mword);
		now.mword = 2;
#ifdef VAR_RANGES
		logval("mword", ((int)now.mword));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 78: // STATE 171 - park.pml:140 - [((old==0))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][171] = 1;
		if (!((((int)((P1 *)_this)->old)==0)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P1 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 79: // STATE 174 - park.pml:145 - [((mword==2))] (183:0:1 - 1)
		IfNotBlocked
		reached[1][174] = 1;
		if (!((((int)now.mword)==2)))
			continue;
		/* merge: on_mutex[0] = 1(183, 175, 183) */
		reached[1][175] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[0]);
		now.on_mutex[0] = 1;
#ifdef VAR_RANGES
		logval("on_mutex[0]", ((int)now.on_mutex[0]));
#endif
		;
		/* merge: .(goto)(183, 179, 183) */
		reached[1][179] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 80: // STATE 179 - park.pml:148 - [.(goto)] (0:183:0 - 2)
		IfNotBlocked
		reached[1][179] = 1;
		;
		_m = 3; goto P999; /* 0 */
	case 81: // STATE 177 - park.pml:146 - [(1)] (183:0:0 - 1)
		IfNotBlocked
		reached[1][177] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(183, 179, 183) */
		reached[1][179] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 82: // STATE 181 - park.pml:149 - [(!(on_mutex[0]))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][181] = 1;
		if (!( !(((int)now.on_mutex[0]))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 83: // STATE 189 - park.pml:152 - [inside = (inside+1)] (0:306:1 - 1)
		IfNotBlocked
		reached[1][189] = 1;
		(trpt+1)->bup.oval = ((int)now.inside);
		now.inside = (((int)now.inside)+1);
#ifdef VAR_RANGES
		logval("inside", ((int)now.inside));
#endif
		;
		/* merge: assert((inside==1))(306, 190, 306) */
		reached[1][190] = 1;
		spin_assert((((int)now.inside)==1), "(inside==1)", II, tt, t);
		/* merge: .(goto)(0, 196, 306) */
		reached[1][196] = 1;
		;
		/* merge: .(goto)(0, 307, 306) */
		reached[1][307] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 84: // STATE 197 - park.pml:289 - [((events==2))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][197] = 1;
		if (!((((int)now.events)==2)))
			continue;
		_m = 3; goto P999; /* 0 */
	case 85: // STATE 200 - park.pml:292 - [seen = count] (0:0:1 - 1)
		IfNotBlocked
		reached[1][200] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->seen);
		((P1 *)_this)->seen = ((int)now.count);
#ifdef VAR_RANGES
		logval("waiter:seen", ((int)((P1 *)_this)->seen));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 86: // STATE 201 - park.pml:159 - [inside = (inside-1)] (0:207:3 - 1)
		IfNotBlocked
		reached[1][201] = 1;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((int)now.inside);
		now.inside = (((int)now.inside)-1);
#ifdef VAR_RANGES
		logval("inside", ((int)now.inside));
#endif
		;
		/* merge: wake = wake_pending(207, 202, 207) */
		reached[1][202] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P1 *)_this)->wake);
		((P1 *)_this)->wake = ((int)now.wake_pending);
#ifdef VAR_RANGES
		logval("waiter:wake", ((int)((P1 *)_this)->wake));
#endif
		;
		/* merge: wake_pending = 0(207, 203, 207) */
		reached[1][203] = 1;
		(trpt+1)->bup.ovals[2] = ((int)now.wake_pending);
		now.wake_pending = 0;
#ifdef VAR_RANGES
		logval("wake_pending", ((int)now.wake_pending));
#endif
		;
		_m = 3; goto P999; /* 2 */
	case 87: // STATE 205 - park.pml:160 - [old = mword] (0:222:2 - 1)
		IfNotBlocked
		reached[1][205] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->old);
		((P1 *)_this)->old = ((int)now.mword);
#ifdef VAR_RANGES
		logval("waiter:old", ((int)((P1 *)_this)->old));
#endif
		;
		/* merge: mword = 0(222, 206, 222) */
		reached[1][206] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mword);
		now.mword = 0;
#ifdef VAR_RANGES
		logval("mword", ((int)now.mword));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 88: // STATE 208 - park.pml:162 - [((old==2))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][208] = 1;
		if (!((((int)((P1 *)_this)->old)==2)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P1 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 89: // STATE 209 - park.pml:166 - [(on_mutex[0])] (230:0:1 - 1)
		IfNotBlocked
		reached[1][209] = 1;
		if (!(((int)now.on_mutex[0])))
			continue;
		/* merge: on_mutex[0] = 0(230, 210, 230) */
		reached[1][210] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[0]);
		now.on_mutex[0] = 0;
#ifdef VAR_RANGES
		logval("on_mutex[0]", ((int)now.on_mutex[0]));
#endif
		;
		/* merge: .(goto)(230, 218, 230) */
		reached[1][218] = 1;
		;
		/* merge: .(goto)(0, 223, 230) */
		reached[1][223] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 90: // STATE 218 - park.pml:171 - [.(goto)] (0:230:0 - 4)
		IfNotBlocked
		reached[1][218] = 1;
		;
		/* merge: .(goto)(0, 223, 230) */
		reached[1][223] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 91: // STATE 211 - park.pml:167 - [(on_mutex[1])] (230:0:1 - 1)
		IfNotBlocked
		reached[1][211] = 1;
		if (!(((int)now.on_mutex[1])))
			continue;
		/* merge: on_mutex[1] = 0(230, 212, 230) */
		reached[1][212] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[1]);
		now.on_mutex[1] = 0;
#ifdef VAR_RANGES
		logval("on_mutex[1]", ((int)now.on_mutex[1]));
#endif
		;
		/* merge: .(goto)(230, 218, 230) */
		reached[1][218] = 1;
		;
		/* merge: .(goto)(0, 223, 230) */
		reached[1][223] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 92: // STATE 213 - park.pml:168 - [(on_mutex[2])] (230:0:1 - 1)
		IfNotBlocked
		reached[1][213] = 1;
		if (!(((int)now.on_mutex[2])))
			continue;
		/* merge: on_mutex[2] = 0(230, 214, 230) */
		reached[1][214] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[2]);
		now.on_mutex[2] = 0;
#ifdef VAR_RANGES
		logval("on_mutex[2]", ((int)now.on_mutex[2]));
#endif
		;
		/* merge: .(goto)(230, 218, 230) */
		reached[1][218] = 1;
		;
		/* merge: .(goto)(0, 223, 230) */
		reached[1][223] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 93: // STATE 216 - park.pml:169 - [(1)] (230:0:0 - 1)
		IfNotBlocked
		reached[1][216] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(230, 218, 230) */
		reached[1][218] = 1;
		;
		/* merge: .(goto)(0, 223, 230) */
		reached[1][223] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 94: // STATE 224 - park.pml:175 - [(wake)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][224] = 1;
		if (!(((int)((P1 *)_this)->wake)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: wake */  (trpt+1)->bup.oval = ((P1 *)_this)->wake;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->wake = 0;
		_m = 3; goto P999; /* 0 */
	case 95: // STATE 225 - park.pml:120 - [waiter_on_cond = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][225] = 1;
		(trpt+1)->bup.oval = ((int)now.waiter_on_cond);
		now.waiter_on_cond = 0;
#ifdef VAR_RANGES
		logval("waiter_on_cond", ((int)now.waiter_on_cond));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 96: // STATE 233 - park.pml:297 - [(((count==seen)&&!(parked)))] (268:0:2 - 1)
		IfNotBlocked
		reached[1][233] = 1;
		if (!(((((int)now.count)==((int)((P1 *)_this)->seen))&& !(((int)now.parked)))))
			continue;
		/* merge: parked = 1(268, 234, 268) */
		reached[1][234] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.parked);
		now.parked = 1;
#ifdef VAR_RANGES
		logval("parked", ((int)now.parked));
#endif
		;
		/* merge: old = 1(268, 235, 268) */
		reached[1][235] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P1 *)_this)->old);
		((P1 *)_this)->old = 1;
#ifdef VAR_RANGES
		logval("waiter:old", ((int)((P1 *)_this)->old));
#endif
		;
		/* merge: .(goto)(268, 239, 268) */
		reached[1][239] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 97: // STATE 239 - park.pml:300 - [.(goto)] (0:268:0 - 2)
		IfNotBlocked
		reached[1][239] = 1;
		;
		_m = 3; goto P999; /* 0 */
	case 98: // STATE 237 - park.pml:298 - [old = 0] (0:268:1 - 1)
		IfNotBlocked
		reached[1][237] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->old);
		((P1 *)_this)->old = 0;
#ifdef VAR_RANGES
		logval("waiter:old", ((int)((P1 *)_this)->old));
#endif
		;
		/* merge: .(goto)(268, 239, 268) */
		reached[1][239] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 99: // STATE 241 - park.pml:302 - [((old==1))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][241] = 1;
		if (!((((int)((P1 *)_this)->old)==1)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P1 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 100: // STATE 242 - park.pml:108 - [(((count==seen)&&parked))] (256:0:1 - 1)
		IfNotBlocked
		reached[1][242] = 1;
		if (!(((((int)now.count)==((int)((P1 *)_this)->seen))&&((int)now.parked))))
			continue;
		/* merge: waiter_on_cond = 1(256, 243, 256) */
		reached[1][243] = 1;
		(trpt+1)->bup.oval = ((int)now.waiter_on_cond);
		now.waiter_on_cond = 1;
#ifdef VAR_RANGES
		logval("waiter_on_cond", ((int)now.waiter_on_cond));
#endif
		;
		/* merge: .(goto)(256, 247, 256) */
		reached[1][247] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 101: // STATE 247 - park.pml:111 - [.(goto)] (0:256:0 - 2)
		IfNotBlocked
		reached[1][247] = 1;
		;
		_m = 3; goto P999; /* 0 */
	case 102: // STATE 245 - park.pml:109 - [(1)] (256:0:0 - 1)
		IfNotBlocked
		reached[1][245] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(256, 247, 256) */
		reached[1][247] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 103: // STATE 249 - park.pml:113 - [(!(waiter_on_cond))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][249] = 1;
		if (!( !(((int)now.waiter_on_cond))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 104: // STATE 252 - park.pml:114 - [((waiter_on_cond&&(spurious<1)))] (265:0:2 - 1)
		IfNotBlocked
		reached[1][252] = 1;
		if (!((((int)now.waiter_on_cond)&&(((int)now.spurious)<1))))
			continue;
		/* merge: spurious = (spurious+1)(265, 253, 265) */
		reached[1][253] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.spurious);
		now.spurious = (((int)now.spurious)+1);
#ifdef VAR_RANGES
		logval("spurious", ((int)now.spurious));
#endif
		;
		/* merge: waiter_on_cond = 0(265, 254, 265) */
		reached[1][254] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.waiter_on_cond);
		now.waiter_on_cond = 0;
#ifdef VAR_RANGES
		logval("waiter_on_cond", ((int)now.waiter_on_cond));
#endif
		;
		/* merge: .(goto)(0, 257, 265) */
		reached[1][257] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 105: // STATE 259 - park.pml:307 - [(((count==seen)&&parked))] (305:0:2 - 1)
		IfNotBlocked
		reached[1][259] = 1;
		if (!(((((int)now.count)==((int)((P1 *)_this)->seen))&&((int)now.parked))))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: seen */  (trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((P1 *)_this)->seen;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->seen = 0;
		/* merge: parked = 0(305, 260, 305) */
		reached[1][260] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.parked);
		now.parked = 0;
#ifdef VAR_RANGES
		logval("parked", ((int)now.parked));
#endif
		;
		/* merge: .(goto)(305, 264, 305) */
		reached[1][264] = 1;
		;
		/* merge: .(goto)(0, 269, 305) */
		reached[1][269] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 106: // STATE 264 - park.pml:310 - [.(goto)] (0:305:0 - 2)
		IfNotBlocked
		reached[1][264] = 1;
		;
		/* merge: .(goto)(0, 269, 305) */
		reached[1][269] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 107: // STATE 262 - park.pml:308 - [(1)] (305:0:0 - 1)
		IfNotBlocked
		reached[1][262] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(305, 264, 305) */
		reached[1][264] = 1;
		;
		/* merge: .(goto)(0, 269, 305) */
		reached[1][269] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 108: // STATE 270 - park.pml:129 - [old = mword] (0:0:1 - 1)
		IfNotBlocked
		reached[1][270] = 1;
		(trpt+1)->bup.oval = ((int)((P1 *)_this)->old);
		((P1 *)_this)->old = ((int)now.mword);
#ifdef VAR_RANGES
		logval("waiter:old", ((int)((P1 *)_this)->old));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 109: // STATE 271 - park.pml:131 - [((mword==0))] (299:0:1 - 1)
		IfNotBlocked
		reached[1][271] = 1;
		if (!((((int)now.mword)==0)))
			continue;
		/* merge: mword = 1(299, 272, 299) */
		reached[1][272] = 1;
		(trpt+1)->bup.oval = ((int)now.mword);
		now.mword = 1;
#ifdef VAR_RANGES
		logval("mword", ((int)now.mword));
#endif
		;
		/* merge: .(goto)(299, 276, 299) */
		reached[1][276] = 1;
		;
		/* merge: .(goto)(0, 300, 299) */
		reached[1][300] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 110: // STATE 276 - park.pml:134 - [.(goto)] (0:299:0 - 2)
		IfNotBlocked
		reached[1][276] = 1;
		;
		/* merge: .(goto)(0, 300, 299) */
		reached[1][300] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 111: // STATE 274 - park.pml:132 - [(1)] (299:0:0 - 1)
		IfNotBlocked
		reached[1][274] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(299, 276, 299) */
		reached[1][276] = 1;
		;
		/* merge: .(goto)(0, 300, 299) */
		reached[1][300] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 112: // STATE 278 - park.pml:136 - [((old==0))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][278] = 1;
		if (!((((int)((P1 *)_this)->old)==0)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P1 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 113: // STATE 281 - park.pml:138 - [old = mword] (0:297:2 - 1)
		IfNotBlocked
		reached[1][281] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->old);
		((P1 *)_this)->old = ((int)now.mword);
#ifdef VAR_RANGES
		logval("waiter:old", ((int)((P1 *)_this)->old));
#endif
		;
		/* merge: mword = 2(297, 282, 297) */
		reached[1][282] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mword);
		now.mword = 2;
#ifdef VAR_RANGES
		logval("mword", ((int)now.mword));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 114: // STATE 284 - park.pml:140 - [((old==0))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][284] = 1;
		if (!((((int)((P1 *)_this)->old)==0)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P1 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 115: // STATE 287 - park.pml:145 - [((mword==2))] (296:0:1 - 1)
		IfNotBlocked
		reached[1][287] = 1;
		if (!((((int)now.mword)==2)))
			continue;
		/* merge: on_mutex[0] = 1(296, 288, 296) */
		reached[1][288] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[0]);
		now.on_mutex[0] = 1;
#ifdef VAR_RANGES
		logval("on_mutex[0]", ((int)now.on_mutex[0]));
#endif
		;
		/* merge: .(goto)(296, 292, 296) */
		reached[1][292] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 116: // STATE 292 - park.pml:148 - [.(goto)] (0:296:0 - 2)
		IfNotBlocked
		reached[1][292] = 1;
		;
		_m = 3; goto P999; /* 0 */
	case 117: // STATE 290 - park.pml:146 - [(1)] (296:0:0 - 1)
		IfNotBlocked
		reached[1][290] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(296, 292, 296) */
		reached[1][292] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 118: // STATE 294 - park.pml:149 - [(!(on_mutex[0]))] (0:0:0 - 1)
		IfNotBlocked
		reached[1][294] = 1;
		if (!( !(((int)now.on_mutex[0]))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 119: // STATE 302 - park.pml:152 - [inside = (inside+1)] (0:306:1 - 1)
		IfNotBlocked
		reached[1][302] = 1;
		(trpt+1)->bup.oval = ((int)now.inside);
		now.inside = (((int)now.inside)+1);
#ifdef VAR_RANGES
		logval("inside", ((int)now.inside));
#endif
		;
		/* merge: assert((inside==1))(306, 303, 306) */
		reached[1][303] = 1;
		spin_assert((((int)now.inside)==1), "(inside==1)", II, tt, t);
		/* merge: .(goto)(0, 307, 306) */
		reached[1][307] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 120: // STATE 309 - park.pml:315 - [assert((events==2))] (0:0:0 - 3)
		IfNotBlocked
		reached[1][309] = 1;
		spin_assert((((int)now.events)==2), "(events==2)", II, tt, t);
		_m = 3; goto P999; /* 0 */
	case 121: // STATE 310 - park.pml:159 - [inside = (inside-1)] (0:316:3 - 1)
		IfNotBlocked
		reached[1][310] = 1;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((int)now.inside);
		now.inside = (((int)now.inside)-1);
#ifdef VAR_RANGES
		logval("inside", ((int)now.inside));
#endif
		;
		/* merge: wake = wake_pending(316, 311, 316) */
		reached[1][311] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P1 *)_this)->wake);
		((P1 *)_this)->wake = ((int)now.wake_pending);
#ifdef VAR_RANGES
		logval("waiter:wake", ((int)((P1 *)_this)->wake));
#endif
		;
		/* merge: wake_pending = 0(316, 312, 316) */
		reached[1][312] = 1;
		(trpt+1)->bup.ovals[2] = ((int)now.wake_pending);
		now.wake_pending = 0;
#ifdef VAR_RANGES
		logval("wake_pending", ((int)now.wake_pending));
#endif
		;
		_m = 3; goto P999; /* 2 */
	case 122: // STATE 314 - park.pml:160 - [old = mword] (0:331:2 - 1)
		IfNotBlocked
		reached[1][314] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P1 *)_this)->old);
		((P1 *)_this)->old = ((int)now.mword);
#ifdef VAR_RANGES
		logval("waiter:old", ((int)((P1 *)_this)->old));
#endif
		;
		/* merge: mword = 0(331, 315, 331) */
		reached[1][315] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mword);
		now.mword = 0;
#ifdef VAR_RANGES
		logval("mword", ((int)now.mword));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 123: // STATE 317 - park.pml:162 - [((old==2))] (0:0:1 - 1)
		IfNotBlocked
		reached[1][317] = 1;
		if (!((((int)((P1 *)_this)->old)==2)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P1 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 124: // STATE 318 - park.pml:166 - [(on_mutex[0])] (339:0:1 - 1)
		IfNotBlocked
		reached[1][318] = 1;
		if (!(((int)now.on_mutex[0])))
			continue;
		/* merge: on_mutex[0] = 0(339, 319, 339) */
		reached[1][319] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[0]);
		now.on_mutex[0] = 0;
#ifdef VAR_RANGES
		logval("on_mutex[0]", ((int)now.on_mutex[0]));
#endif
		;
		/* merge: .(goto)(339, 327, 339) */
		reached[1][327] = 1;
		;
		/* merge: .(goto)(0, 332, 339) */
		reached[1][332] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 125: // STATE 327 - park.pml:171 - [.(goto)] (0:339:0 - 4)
		IfNotBlocked
		reached[1][327] = 1;
		;
		/* merge: .(goto)(0, 332, 339) */
		reached[1][332] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 126: // STATE 320 - park.pml:167 - [(on_mutex[1])] (339:0:1 - 1)
		IfNotBlocked
		reached[1][320] = 1;
		if (!(((int)now.on_mutex[1])))
			continue;
		/* merge: on_mutex[1] = 0(339, 321, 339) */
		reached[1][321] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[1]);
		now.on_mutex[1] = 0;
#ifdef VAR_RANGES
		logval("on_mutex[1]", ((int)now.on_mutex[1]));
#endif
		;
		/* merge: .(goto)(339, 327, 339) */
		reached[1][327] = 1;
		;
		/* merge: .(goto)(0, 332, 339) */
		reached[1][332] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 127: // STATE 322 - park.pml:168 - [(on_mutex[2])] (339:0:1 - 1)
		IfNotBlocked
		reached[1][322] = 1;
		if (!(((int)now.on_mutex[2])))
			continue;
		/* merge: on_mutex[2] = 0(339, 323, 339) */
		reached[1][323] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[2]);
		now.on_mutex[2] = 0;
#ifdef VAR_RANGES
		logval("on_mutex[2]", ((int)now.on_mutex[2]));
#endif
		;
		/* merge: .(goto)(339, 327, 339) */
		reached[1][327] = 1;
		;
		/* merge: .(goto)(0, 332, 339) */
		reached[1][332] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 128: // STATE 325 - park.pml:169 - [(1)] (339:0:0 - 1)
		IfNotBlocked
		reached[1][325] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(339, 327, 339) */
		reached[1][327] = 1;
		;
		/* merge: .(goto)(0, 332, 339) */
		reached[1][332] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 129: // STATE 333 - park.pml:175 - [(wake)] (0:0:1 - 1)
		IfNotBlocked
		reached[1][333] = 1;
		if (!(((int)((P1 *)_this)->wake)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: wake */  (trpt+1)->bup.oval = ((P1 *)_this)->wake;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P1 *)_this)->wake = 0;
		_m = 3; goto P999; /* 0 */
	case 130: // STATE 334 - park.pml:120 - [waiter_on_cond = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[1][334] = 1;
		(trpt+1)->bup.oval = ((int)now.waiter_on_cond);
		now.waiter_on_cond = 0;
#ifdef VAR_RANGES
		logval("waiter_on_cond", ((int)now.waiter_on_cond));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 131: // STATE 342 - park.pml:317 - [-end-] (0:0:0 - 3)
		IfNotBlocked
		reached[1][342] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */

		 /* PROC waker */
	case 132: // STATE 1 - park.pml:129 - [old = mword] (0:0:1 - 1)
		IfNotBlocked
		reached[0][1] = 1;
		(trpt+1)->bup.oval = ((int)((P0 *)_this)->old);
		((P0 *)_this)->old = ((int)now.mword);
#ifdef VAR_RANGES
		logval("waker:old", ((int)((P0 *)_this)->old));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 133: // STATE 2 - park.pml:131 - [((mword==0))] (30:0:1 - 1)
		IfNotBlocked
		reached[0][2] = 1;
		if (!((((int)now.mword)==0)))
			continue;
		/* merge: mword = 1(30, 3, 30) */
		reached[0][3] = 1;
		(trpt+1)->bup.oval = ((int)now.mword);
		now.mword = 1;
#ifdef VAR_RANGES
		logval("mword", ((int)now.mword));
#endif
		;
		/* merge: .(goto)(30, 7, 30) */
		reached[0][7] = 1;
		;
		/* merge: .(goto)(0, 31, 30) */
		reached[0][31] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 134: // STATE 7 - park.pml:134 - [.(goto)] (0:30:0 - 2)
		IfNotBlocked
		reached[0][7] = 1;
		;
		/* merge: .(goto)(0, 31, 30) */
		reached[0][31] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 135: // STATE 5 - park.pml:132 - [(1)] (30:0:0 - 1)
		IfNotBlocked
		reached[0][5] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(30, 7, 30) */
		reached[0][7] = 1;
		;
		/* merge: .(goto)(0, 31, 30) */
		reached[0][31] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 136: // STATE 9 - park.pml:136 - [((old==0))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][9] = 1;
		if (!((((int)((P0 *)_this)->old)==0)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P0 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 137: // STATE 12 - park.pml:138 - [old = mword] (0:28:2 - 1)
		IfNotBlocked
		reached[0][12] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P0 *)_this)->old);
		((P0 *)_this)->old = ((int)now.mword);
#ifdef VAR_RANGES
		logval("waker:old", ((int)((P0 *)_this)->old));
#endif
		;
		/* merge: mword = 2(28, 13, 28) */
		reached[0][13] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mword);
		now.mword = 2;
#ifdef VAR_RANGES
		logval("mword", ((int)now.mword));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 138: // STATE 15 - park.pml:140 - [((old==0))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][15] = 1;
		if (!((((int)((P0 *)_this)->old)==0)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P0 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 139: // STATE 18 - park.pml:145 - [((mword==2))] (27:0:1 - 1)
		IfNotBlocked
		reached[0][18] = 1;
		if (!((((int)now.mword)==2)))
			continue;
		/* merge: on_mutex[me] = 1(27, 19, 27) */
		reached[0][19] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[ Index(((int)((P0 *)_this)->me), 3) ]);
		now.on_mutex[ Index(((P0 *)_this)->me, 3) ] = 1;
#ifdef VAR_RANGES
		logval("on_mutex[waker:me]", ((int)now.on_mutex[ Index(((int)((P0 *)_this)->me), 3) ]));
#endif
		;
		/* merge: .(goto)(27, 23, 27) */
		reached[0][23] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 140: // STATE 23 - park.pml:148 - [.(goto)] (0:27:0 - 2)
		IfNotBlocked
		reached[0][23] = 1;
		;
		_m = 3; goto P999; /* 0 */
	case 141: // STATE 21 - park.pml:146 - [(1)] (27:0:0 - 1)
		IfNotBlocked
		reached[0][21] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(27, 23, 27) */
		reached[0][23] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 142: // STATE 25 - park.pml:149 - [(!(on_mutex[me]))] (0:0:0 - 1)
		IfNotBlocked
		reached[0][25] = 1;
		if (!( !(((int)now.on_mutex[ Index(((int)((P0 *)_this)->me), 3) ]))))
			continue;
		_m = 3; goto P999; /* 0 */
	case 143: // STATE 33 - park.pml:152 - [inside = (inside+1)] (0:37:1 - 1)
		IfNotBlocked
		reached[0][33] = 1;
		(trpt+1)->bup.oval = ((int)now.inside);
		now.inside = (((int)now.inside)+1);
#ifdef VAR_RANGES
		logval("inside", ((int)now.inside));
#endif
		;
		/* merge: assert((inside==1))(37, 34, 37) */
		reached[0][34] = 1;
		spin_assert((((int)now.inside)==1), "(inside==1)", II, tt, t);
		_m = 3; goto P999; /* 1 */
	case 144: // STATE 37 - park.pml:255 - [events = (events+1)] (0:0:1 - 1)
		IfNotBlocked
		reached[0][37] = 1;
		(trpt+1)->bup.oval = ((int)now.events);
		now.events = (((int)now.events)+1);
#ifdef VAR_RANGES
		logval("events", ((int)now.events));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 145: // STATE 38 - park.pml:266 - [count = ((count+1)%4)] (0:0:1 - 1)
		IfNotBlocked
		reached[0][38] = 1;
		(trpt+1)->bup.oval = ((int)now.count);
		now.count = ((((int)now.count)+1)%4);
#ifdef VAR_RANGES
		logval("count", ((int)now.count));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 146: // STATE 39 - park.pml:268 - [(parked)] (78:0:2 - 1)
		IfNotBlocked
		reached[0][39] = 1;
		if (!(((int)now.parked)))
			continue;
		/* merge: parked = 0(78, 40, 78) */
		reached[0][40] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)now.parked);
		now.parked = 0;
#ifdef VAR_RANGES
		logval("parked", ((int)now.parked));
#endif
		;
		/* merge: wake_pending = 1(78, 41, 78) */
		reached[0][41] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.wake_pending);
		now.wake_pending = 1;
#ifdef VAR_RANGES
		logval("wake_pending", ((int)now.wake_pending));
#endif
		;
		/* merge: .(goto)(78, 45, 78) */
		reached[0][45] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 147: // STATE 45 - park.pml:271 - [.(goto)] (0:78:0 - 2)
		IfNotBlocked
		reached[0][45] = 1;
		;
		_m = 3; goto P999; /* 0 */
	case 148: // STATE 43 - park.pml:269 - [(1)] (78:0:0 - 1)
		IfNotBlocked
		reached[0][43] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(78, 45, 78) */
		reached[0][45] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 149: // STATE 47 - park.pml:159 - [inside = (inside-1)] (0:53:3 - 1)
		IfNotBlocked
		reached[0][47] = 1;
		(trpt+1)->bup.ovals = grab_ints(3);
		(trpt+1)->bup.ovals[0] = ((int)now.inside);
		now.inside = (((int)now.inside)-1);
#ifdef VAR_RANGES
		logval("inside", ((int)now.inside));
#endif
		;
		/* merge: wake = wake_pending(53, 48, 53) */
		reached[0][48] = 1;
		(trpt+1)->bup.ovals[1] = ((int)((P0 *)_this)->wake);
		((P0 *)_this)->wake = ((int)now.wake_pending);
#ifdef VAR_RANGES
		logval("waker:wake", ((int)((P0 *)_this)->wake));
#endif
		;
		/* merge: wake_pending = 0(53, 49, 53) */
		reached[0][49] = 1;
		(trpt+1)->bup.ovals[2] = ((int)now.wake_pending);
		now.wake_pending = 0;
#ifdef VAR_RANGES
		logval("wake_pending", ((int)now.wake_pending));
#endif
		;
		_m = 3; goto P999; /* 2 */
	case 150: // STATE 51 - park.pml:160 - [old = mword] (0:68:2 - 1)
		IfNotBlocked
		reached[0][51] = 1;
		(trpt+1)->bup.ovals = grab_ints(2);
		(trpt+1)->bup.ovals[0] = ((int)((P0 *)_this)->old);
		((P0 *)_this)->old = ((int)now.mword);
#ifdef VAR_RANGES
		logval("waker:old", ((int)((P0 *)_this)->old));
#endif
		;
		/* merge: mword = 0(68, 52, 68) */
		reached[0][52] = 1;
		(trpt+1)->bup.ovals[1] = ((int)now.mword);
		now.mword = 0;
#ifdef VAR_RANGES
		logval("mword", ((int)now.mword));
#endif
		;
		_m = 3; goto P999; /* 1 */
	case 151: // STATE 54 - park.pml:162 - [((old==2))] (0:0:1 - 1)
		IfNotBlocked
		reached[0][54] = 1;
		if (!((((int)((P0 *)_this)->old)==2)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: old */  (trpt+1)->bup.oval = ((P0 *)_this)->old;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->old = 0;
		_m = 3; goto P999; /* 0 */
	case 152: // STATE 55 - park.pml:166 - [(on_mutex[0])] (76:0:1 - 1)
		IfNotBlocked
		reached[0][55] = 1;
		if (!(((int)now.on_mutex[0])))
			continue;
		/* merge: on_mutex[0] = 0(76, 56, 76) */
		reached[0][56] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[0]);
		now.on_mutex[0] = 0;
#ifdef VAR_RANGES
		logval("on_mutex[0]", ((int)now.on_mutex[0]));
#endif
		;
		/* merge: .(goto)(76, 64, 76) */
		reached[0][64] = 1;
		;
		/* merge: .(goto)(0, 69, 76) */
		reached[0][69] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 153: // STATE 64 - park.pml:171 - [.(goto)] (0:76:0 - 4)
		IfNotBlocked
		reached[0][64] = 1;
		;
		/* merge: .(goto)(0, 69, 76) */
		reached[0][69] = 1;
		;
		_m = 3; goto P999; /* 1 */
	case 154: // STATE 57 - park.pml:167 - [(on_mutex[1])] (76:0:1 - 1)
		IfNotBlocked
		reached[0][57] = 1;
		if (!(((int)now.on_mutex[1])))
			continue;
		/* merge: on_mutex[1] = 0(76, 58, 76) */
		reached[0][58] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[1]);
		now.on_mutex[1] = 0;
#ifdef VAR_RANGES
		logval("on_mutex[1]", ((int)now.on_mutex[1]));
#endif
		;
		/* merge: .(goto)(76, 64, 76) */
		reached[0][64] = 1;
		;
		/* merge: .(goto)(0, 69, 76) */
		reached[0][69] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 155: // STATE 59 - park.pml:168 - [(on_mutex[2])] (76:0:1 - 1)
		IfNotBlocked
		reached[0][59] = 1;
		if (!(((int)now.on_mutex[2])))
			continue;
		/* merge: on_mutex[2] = 0(76, 60, 76) */
		reached[0][60] = 1;
		(trpt+1)->bup.oval = ((int)now.on_mutex[2]);
		now.on_mutex[2] = 0;
#ifdef VAR_RANGES
		logval("on_mutex[2]", ((int)now.on_mutex[2]));
#endif
		;
		/* merge: .(goto)(76, 64, 76) */
		reached[0][64] = 1;
		;
		/* merge: .(goto)(0, 69, 76) */
		reached[0][69] = 1;
		;
		_m = 3; goto P999; /* 3 */
	case 156: // STATE 62 - park.pml:169 - [(1)] (76:0:0 - 1)
		IfNotBlocked
		reached[0][62] = 1;
		if (!(1))
			continue;
		/* merge: .(goto)(76, 64, 76) */
		reached[0][64] = 1;
		;
		/* merge: .(goto)(0, 69, 76) */
		reached[0][69] = 1;
		;
		_m = 3; goto P999; /* 2 */
	case 157: // STATE 70 - park.pml:175 - [(wake)] (0:0:1 - 1)
		IfNotBlocked
		reached[0][70] = 1;
		if (!(((int)((P0 *)_this)->wake)))
			continue;
		if (TstOnly) return 1; /* TT */
		/* dead 1: wake */  (trpt+1)->bup.oval = ((P0 *)_this)->wake;
#ifdef HAS_CODE
		if (!readtrail)
#endif
			((P0 *)_this)->wake = 0;
		_m = 3; goto P999; /* 0 */
	case 158: // STATE 71 - park.pml:120 - [waiter_on_cond = 0] (0:0:1 - 1)
		IfNotBlocked
		reached[0][71] = 1;
		(trpt+1)->bup.oval = ((int)now.waiter_on_cond);
		now.waiter_on_cond = 0;
#ifdef VAR_RANGES
		logval("waiter_on_cond", ((int)now.waiter_on_cond));
#endif
		;
		_m = 3; goto P999; /* 0 */
	case 159: // STATE 79 - park.pml:274 - [-end-] (0:0:0 - 3)
		IfNotBlocked
		reached[0][79] = 1;
		if (!delproc(1, II)) continue;
		_m = 3; goto P999; /* 0 */
	case  _T5:	/* np_ */
		if (!((!(trpt->o_pm&4) && !(trpt->tau&128))))
			continue;
		/* else fall through */
	case  _T2:	/* true */
		_m = 3; goto P999;
#undef rand
	}

