	switch (t->back) {
	default: Uerror("bad return move");
	case  0: goto R999; /* nothing to undo */

		 /* PROC :init: */

	case 3: // STATE 1
		;
		now.credit = trpt->bup.oval;
		;
		goto R999;

	case 4: // STATE 2
		;
		now.credit = trpt->bup.oval;
		;
		goto R999;

	case 5: // STATE 3
		;
		now.credit = trpt->bup.oval;
		;
		goto R999;

	case 6: // STATE 6
		;
		now.since_probe = trpt->bup.oval;
		;
		goto R999;

	case 7: // STATE 7
		;
		now.since_probe = trpt->bup.oval;
		;
		goto R999;

	case 8: // STATE 10
		;
		;
		delproc(0, now._nr_pr-1);
		;
		goto R999;

	case 9: // STATE 11
		;
		;
		delproc(0, now._nr_pr-1);
		;
		goto R999;

	case 10: // STATE 12
		;
		;
		delproc(0, now._nr_pr-1);
		;
		goto R999;

	case 11: // STATE 14
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* PROC waiter */

	case 12: // STATE 1
		;
		((P1 *)_this)->old = trpt->bup.oval;
		;
		goto R999;

	case 13: // STATE 3
		;
		now.mword = trpt->bup.oval;
		;
		goto R999;
;
		
	case 14: // STATE 7
		goto R999;
;
		
	case 15: // STATE 5
		goto R999;

	case 16: // STATE 9
		;
	/* 0 */	((P1 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 17: // STATE 13
		;
		now.mword = trpt->bup.ovals[1];
		((P1 *)_this)->old = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 18: // STATE 15
		;
	/* 0 */	((P1 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 19: // STATE 19
		;
		now.on_mutex[0] = trpt->bup.oval;
		;
		goto R999;
;
		
	case 20: // STATE 23
		goto R999;
;
		
	case 21: // STATE 21
		goto R999;
;
		;
		
	case 23: // STATE 33
		;
		now.inside = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 25: // STATE 40
		;
		now.wake_pending = trpt->bup.ovals[2];
		((P1 *)_this)->wake = trpt->bup.ovals[1];
		now.inside = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;

	case 26: // STATE 43
		;
		now.mword = trpt->bup.ovals[1];
		((P1 *)_this)->old = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 27: // STATE 45
		;
	/* 0 */	((P1 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 28: // STATE 47
		;
		now.on_mutex[0] = trpt->bup.oval;
		;
		goto R999;
;
		
	case 29: // STATE 55
		goto R999;

	case 30: // STATE 49
		;
		now.on_mutex[1] = trpt->bup.oval;
		;
		goto R999;

	case 31: // STATE 51
		;
		now.on_mutex[2] = trpt->bup.oval;
		;
		goto R999;
;
		
	case 32: // STATE 53
		goto R999;

	case 33: // STATE 61
		;
	/* 0 */	((P1 *)_this)->wake = trpt->bup.oval;
		;
		;
		goto R999;

	case 34: // STATE 62
		;
		now.waiter_on_cond = trpt->bup.oval;
		;
		goto R999;

	case 35: // STATE 76
		;
		((P1 *)_this)->_2_6_rounds = trpt->bup.ovals[6];
		((P1 *)_this)->_2_6_limit = trpt->bup.ovals[5];
		((P1 *)_this)->_2_6_reached = trpt->bup.ovals[4];
		((P1 *)_this)->_2_6_woke = trpt->bup.ovals[3];
		((P1 *)_this)->_2_6_parked_hint = trpt->bup.ovals[2];
		((P1 *)_this)->_2_6_several = trpt->bup.ovals[1];
		((P1 *)_this)->_2_6_beside = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 7);
		goto R999;

	case 36: // STATE 77
		;
		((P1 *)_this)->_2_6_beside = trpt->bup.oval;
		;
		goto R999;

	case 37: // STATE 78
		;
		((P1 *)_this)->_2_6_beside = trpt->bup.oval;
		;
		goto R999;

	case 38: // STATE 81
		;
		((P1 *)_this)->_2_6_several = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 39: // STATE 82
		;
		((P1 *)_this)->_2_6_several = trpt->bup.oval;
		;
		goto R999;

	case 40: // STATE 85
		;
		((P1 *)_this)->_2_6_parked_hint = trpt->bup.oval;
		;
		goto R999;

	case 41: // STATE 86
		;
		((P1 *)_this)->_2_6_parked_hint = trpt->bup.oval;
		;
		goto R999;

	case 42: // STATE 93
		;
		((P1 *)_this)->_2_6_reached = trpt->bup.ovals[1];
		((P1 *)_this)->_2_6_woke = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 43: // STATE 93
		;
		((P1 *)_this)->_2_6_reached = trpt->bup.ovals[1];
		((P1 *)_this)->_2_6_woke = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 44: // STATE 93
		;
		((P1 *)_this)->_2_6_reached = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 46: // STATE 97
		;
	/* 0 */	((P1 *)_this)->_2_6_parked_hint = trpt->bup.oval;
		;
		;
		goto R999;

	case 47: // STATE 101
		;
		((P1 *)_this)->_2_6_reached = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 49: // STATE 103
		;
		((P1 *)_this)->_2_6_limit = trpt->bup.oval;
		;
		goto R999;

	case 50: // STATE 105
		;
		now.since_probe = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 52: // STATE 107
		;
		now.since_probe = trpt->bup.oval;
		;
		goto R999;

	case 53: // STATE 108
		;
		((P1 *)_this)->_2_6_limit = trpt->bup.oval;
		;
		goto R999;

	case 54: // STATE 110
		;
		((P1 *)_this)->_2_6_limit = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 56: // STATE 116
		;
		((P1 *)_this)->_2_6_rounds = trpt->bup.oval;
		;
		goto R999;

	case 57: // STATE 117
		;
	/* 0 */	((P1 *)_this)->_2_6_limit = trpt->bup.oval;
		;
		;
		goto R999;

	case 58: // STATE 119
		;
	/* 0 */	((P1 *)_this)->_2_6_limit = trpt->bup.oval;
		;
		;
		goto R999;

	case 59: // STATE 120
		;
		now.credit = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		;
		
	case 62: // STATE 124
		;
		((P1 *)_this)->_2_6_woke = trpt->bup.oval;
		;
		goto R999;
;
		
	case 63: // STATE 128
		goto R999;

	case 64: // STATE 130
		;
		((P1 *)_this)->_2_6_rounds = trpt->bup.oval;
		;
		goto R999;

	case 65: // STATE 132
		;
		((P1 *)_this)->_2_6_before = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 67: // STATE 134
		;
		now.credit = trpt->bup.oval;
		;
		goto R999;
;
		;
		;
		
	case 69: // STATE 147
		goto R999;
;
		
	case 70: // STATE 150
		goto R999;
;
		;
		
	case 72: // STATE 157
		;
		((P1 *)_this)->old = trpt->bup.oval;
		;
		goto R999;

	case 73: // STATE 159
		;
		now.mword = trpt->bup.oval;
		;
		goto R999;
;
		
	case 74: // STATE 163
		goto R999;
;
		
	case 75: // STATE 161
		goto R999;

	case 76: // STATE 165
		;
	/* 0 */	((P1 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 77: // STATE 169
		;
		now.mword = trpt->bup.ovals[1];
		((P1 *)_this)->old = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 78: // STATE 171
		;
	/* 0 */	((P1 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 79: // STATE 175
		;
		now.on_mutex[0] = trpt->bup.oval;
		;
		goto R999;
;
		
	case 80: // STATE 179
		goto R999;
;
		
	case 81: // STATE 177
		goto R999;
;
		;
		
	case 83: // STATE 189
		;
		now.inside = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 85: // STATE 200
		;
		((P1 *)_this)->seen = trpt->bup.oval;
		;
		goto R999;

	case 86: // STATE 203
		;
		now.wake_pending = trpt->bup.ovals[2];
		((P1 *)_this)->wake = trpt->bup.ovals[1];
		now.inside = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;

	case 87: // STATE 206
		;
		now.mword = trpt->bup.ovals[1];
		((P1 *)_this)->old = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 88: // STATE 208
		;
	/* 0 */	((P1 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 89: // STATE 210
		;
		now.on_mutex[0] = trpt->bup.oval;
		;
		goto R999;
;
		
	case 90: // STATE 218
		goto R999;

	case 91: // STATE 212
		;
		now.on_mutex[1] = trpt->bup.oval;
		;
		goto R999;

	case 92: // STATE 214
		;
		now.on_mutex[2] = trpt->bup.oval;
		;
		goto R999;
;
		
	case 93: // STATE 216
		goto R999;

	case 94: // STATE 224
		;
	/* 0 */	((P1 *)_this)->wake = trpt->bup.oval;
		;
		;
		goto R999;

	case 95: // STATE 225
		;
		now.waiter_on_cond = trpt->bup.oval;
		;
		goto R999;

	case 96: // STATE 235
		;
		((P1 *)_this)->old = trpt->bup.ovals[1];
		now.parked = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;
;
		
	case 97: // STATE 239
		goto R999;

	case 98: // STATE 237
		;
		((P1 *)_this)->old = trpt->bup.oval;
		;
		goto R999;

	case 99: // STATE 241
		;
	/* 0 */	((P1 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 100: // STATE 243
		;
		now.waiter_on_cond = trpt->bup.oval;
		;
		goto R999;
;
		
	case 101: // STATE 247
		goto R999;
;
		
	case 102: // STATE 245
		goto R999;
;
		;
		
	case 104: // STATE 254
		;
		now.waiter_on_cond = trpt->bup.ovals[1];
		now.spurious = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 105: // STATE 260
		;
		now.parked = trpt->bup.ovals[1];
	/* 0 */	((P1 *)_this)->seen = trpt->bup.ovals[0];
		;
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;
;
		
	case 106: // STATE 264
		goto R999;
;
		
	case 107: // STATE 262
		goto R999;

	case 108: // STATE 270
		;
		((P1 *)_this)->old = trpt->bup.oval;
		;
		goto R999;

	case 109: // STATE 272
		;
		now.mword = trpt->bup.oval;
		;
		goto R999;
;
		
	case 110: // STATE 276
		goto R999;
;
		
	case 111: // STATE 274
		goto R999;

	case 112: // STATE 278
		;
	/* 0 */	((P1 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 113: // STATE 282
		;
		now.mword = trpt->bup.ovals[1];
		((P1 *)_this)->old = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 114: // STATE 284
		;
	/* 0 */	((P1 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 115: // STATE 288
		;
		now.on_mutex[0] = trpt->bup.oval;
		;
		goto R999;
;
		
	case 116: // STATE 292
		goto R999;
;
		
	case 117: // STATE 290
		goto R999;
;
		;
		
	case 119: // STATE 302
		;
		now.inside = trpt->bup.oval;
		;
		goto R999;
;
		;
		
	case 121: // STATE 312
		;
		now.wake_pending = trpt->bup.ovals[2];
		((P1 *)_this)->wake = trpt->bup.ovals[1];
		now.inside = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;

	case 122: // STATE 315
		;
		now.mword = trpt->bup.ovals[1];
		((P1 *)_this)->old = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 123: // STATE 317
		;
	/* 0 */	((P1 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 124: // STATE 319
		;
		now.on_mutex[0] = trpt->bup.oval;
		;
		goto R999;
;
		
	case 125: // STATE 327
		goto R999;

	case 126: // STATE 321
		;
		now.on_mutex[1] = trpt->bup.oval;
		;
		goto R999;

	case 127: // STATE 323
		;
		now.on_mutex[2] = trpt->bup.oval;
		;
		goto R999;
;
		
	case 128: // STATE 325
		goto R999;

	case 129: // STATE 333
		;
	/* 0 */	((P1 *)_this)->wake = trpt->bup.oval;
		;
		;
		goto R999;

	case 130: // STATE 334
		;
		now.waiter_on_cond = trpt->bup.oval;
		;
		goto R999;

	case 131: // STATE 342
		;
		p_restor(II);
		;
		;
		goto R999;

		 /* PROC waker */

	case 132: // STATE 1
		;
		((P0 *)_this)->old = trpt->bup.oval;
		;
		goto R999;

	case 133: // STATE 3
		;
		now.mword = trpt->bup.oval;
		;
		goto R999;
;
		
	case 134: // STATE 7
		goto R999;
;
		
	case 135: // STATE 5
		goto R999;

	case 136: // STATE 9
		;
	/* 0 */	((P0 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 137: // STATE 13
		;
		now.mword = trpt->bup.ovals[1];
		((P0 *)_this)->old = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 138: // STATE 15
		;
	/* 0 */	((P0 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 139: // STATE 19
		;
		now.on_mutex[ Index(((P0 *)_this)->me, 3) ] = trpt->bup.oval;
		;
		goto R999;
;
		
	case 140: // STATE 23
		goto R999;
;
		
	case 141: // STATE 21
		goto R999;
;
		;
		
	case 143: // STATE 33
		;
		now.inside = trpt->bup.oval;
		;
		goto R999;

	case 144: // STATE 37
		;
		now.events = trpt->bup.oval;
		;
		goto R999;

	case 145: // STATE 38
		;
		now.count = trpt->bup.oval;
		;
		goto R999;

	case 146: // STATE 41
		;
		now.wake_pending = trpt->bup.ovals[1];
		now.parked = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;
;
		
	case 147: // STATE 45
		goto R999;
;
		
	case 148: // STATE 43
		goto R999;

	case 149: // STATE 49
		;
		now.wake_pending = trpt->bup.ovals[2];
		((P0 *)_this)->wake = trpt->bup.ovals[1];
		now.inside = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 3);
		goto R999;

	case 150: // STATE 52
		;
		now.mword = trpt->bup.ovals[1];
		((P0 *)_this)->old = trpt->bup.ovals[0];
		;
		ungrab_ints(trpt->bup.ovals, 2);
		goto R999;

	case 151: // STATE 54
		;
	/* 0 */	((P0 *)_this)->old = trpt->bup.oval;
		;
		;
		goto R999;

	case 152: // STATE 56
		;
		now.on_mutex[0] = trpt->bup.oval;
		;
		goto R999;
;
		
	case 153: // STATE 64
		goto R999;

	case 154: // STATE 58
		;
		now.on_mutex[1] = trpt->bup.oval;
		;
		goto R999;

	case 155: // STATE 60
		;
		now.on_mutex[2] = trpt->bup.oval;
		;
		goto R999;
;
		
	case 156: // STATE 62
		goto R999;

	case 157: // STATE 70
		;
	/* 0 */	((P0 *)_this)->wake = trpt->bup.oval;
		;
		;
		goto R999;

	case 158: // STATE 71
		;
		now.waiter_on_cond = trpt->bup.oval;
		;
		goto R999;

	case 159: // STATE 79
		;
		p_restor(II);
		;
		;
		goto R999;
	}

