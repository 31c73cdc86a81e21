#ifdef PEG
struct T_SRC {
	char *fl; int ln;
} T_SRC[NTRANS];

void
tr_2_src(int m, char *file, int ln)
{	T_SRC[m].fl = file;
	T_SRC[m].ln = ln;
}

void
putpeg(int n, int m)
{	printf("%5d	trans %4d ", m, n);
	printf("%s:%d\n",
		T_SRC[n].fl, T_SRC[n].ln);
}
#endif

void
settable(void)
{	Trans *T;
	Trans *settr(int, int, int, int, int, char *, int, int, int);

	trans = (Trans ***) emalloc(4*sizeof(Trans **));

	/* proctype 2: :init: */

	trans[2] = (Trans **) emalloc(15*sizeof(Trans *));

	T = trans[ 2][13] = settr(433,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(433,2,4,0,0,"ATOMIC", 1, 2, 0);
	T = trans[2][4] = settr(424,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(424,2,1,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(424,2,2,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(424,2,3,0,0,"IF", 1, 2, 0);
	trans[2][1]	= settr(421,2,8,3,3,"credit = 0", 1, 2, 0);
	trans[2][5]	= settr(425,2,8,1,0,".(goto)", 1, 2, 0);
	trans[2][2]	= settr(422,2,8,4,4,"credit = 1", 1, 2, 0);
	trans[2][3]	= settr(423,2,8,5,5,"credit = 4", 1, 2, 0);
	T = trans[2][8] = settr(428,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(428,2,6,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(428,2,7,0,0,"IF", 1, 2, 0);
	trans[2][6]	= settr(426,2,10,6,6,"since_probe = 0", 1, 2, 0);
	trans[2][9]	= settr(429,2,10,1,0,".(goto)", 1, 2, 0);
	trans[2][7]	= settr(427,2,10,7,7,"since_probe = (3-1)", 1, 2, 0);
	trans[2][10]	= settr(430,2,11,8,8,"(run waiter())", 1, 2, 0);
	trans[2][11]	= settr(431,2,12,9,9,"(run waker(1))", 1, 2, 0);
	trans[2][12]	= settr(432,0,14,10,10,"(run waker(2))", 1, 2, 0);
	trans[2][14]	= settr(434,0,0,11,11,"-end-", 0, 3500, 0);

	/* proctype 1: waiter */

	trans[1] = (Trans **) emalloc(343*sizeof(Trans *));

	T = trans[ 1][36] = settr(114,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(114,0,8,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 1][8] = settr(86,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(86,2,1,0,0,"ATOMIC", 1, 2, 0);
	trans[1][1]	= settr(79,2,6,12,12,"old = mword", 1, 2, 0);
	T = trans[1][6] = settr(84,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(84,2,2,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(84,2,4,0,0,"IF", 1, 2, 0);
	trans[1][2]	= settr(80,0,30,13,13,"((mword==0))", 1, 2, 0); /* m: 3 -> 30,0 */
	reached1[3] = 1;
	trans[1][3]	= settr(0,0,0,0,0,"mword = 1",0,0,0);
	trans[1][7]	= settr(85,0,30,14,14,".(goto)", 1, 2, 0);
	trans[1][4]	= settr(82,2,5,2,0,"else", 1, 2, 0);
	trans[1][5]	= settr(83,0,30,15,15,"(1)", 1, 2, 0); /* m: 7 -> 30,0 */
	reached1[7] = 1;
	trans[1][31]	= settr(109,0,30,1,0,".(goto)", 0, 2, 0);
	T = trans[1][30] = settr(108,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(108,0,9,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(108,0,11,0,0,"DO", 0, 2, 0);
	trans[1][9]	= settr(87,0,35,16,16,"((old==0))", 0, 2, 0);
	trans[1][10]	= settr(88,0,35,1,0,"goto :b1", 0, 2, 0);
	trans[1][11]	= settr(89,0,14,2,0,"else", 0, 2, 0);
	T = trans[ 1][14] = settr(92,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(92,2,12,0,0,"ATOMIC", 1, 2, 0);
	trans[1][12]	= settr(90,4,28,17,17,"old = mword", 1, 2, 0); /* m: 13 -> 0,28 */
	reached1[13] = 1;
	trans[1][13]	= settr(0,0,0,0,0,"mword = 2",0,0,0);
	T = trans[1][28] = settr(106,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(106,0,15,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(106,0,17,0,0,"IF", 0, 2, 0);
	trans[1][15]	= settr(93,0,35,18,18,"((old==0))", 0, 2, 0);
	trans[1][16]	= settr(94,0,35,1,0,"goto :b1", 0, 2, 0);
	trans[1][29]	= settr(107,0,30,1,0,".(goto)", 0, 2, 0);
	trans[1][17]	= settr(95,0,24,2,0,"else", 0, 2, 0);
	T = trans[ 1][24] = settr(102,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(102,2,22,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][22] = settr(100,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(100,2,18,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(100,2,20,0,0,"IF", 1, 2, 0);
	trans[1][18]	= settr(96,4,27,19,19,"((mword==2))", 1, 2, 0); /* m: 19 -> 27,0 */
	reached1[19] = 1;
	trans[1][19]	= settr(0,0,0,0,0,"on_mutex[0] = 1",0,0,0);
	trans[1][23]	= settr(101,0,27,20,20,".(goto)", 1, 2, 0);
	trans[1][20]	= settr(98,2,21,2,0,"else", 1, 2, 0);
	trans[1][21]	= settr(99,4,27,21,21,"(1)", 1, 2, 0); /* m: 23 -> 27,0 */
	reached1[23] = 1;
	T = trans[ 1][27] = settr(105,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(105,2,25,0,0,"ATOMIC", 1, 2, 0);
	trans[1][25]	= settr(103,2,26,22,0,"(!(on_mutex[0]))", 1, 2, 0);
	trans[1][26]	= settr(104,0,30,1,0,"(1)", 1, 2, 0);
	trans[1][32]	= settr(110,0,35,1,0,"break", 0, 2, 0);
	T = trans[ 1][35] = settr(113,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(113,2,33,0,0,"ATOMIC", 1, 2, 0);
	trans[1][33]	= settr(111,4,195,23,23,"inside = (inside+1)", 1, 2, 0); /* m: 34 -> 0,195 */
	reached1[34] = 1;
	trans[1][34]	= settr(0,0,0,0,0,"assert((inside==1))",0,0,0);
	T = trans[1][195] = settr(273,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(273,0,37,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(273,0,193,0,0,"IF", 0, 2, 0);
	trans[1][37]	= settr(115,0,69,24,0,"((events<2))", 1, 2, 0);
	T = trans[ 1][69] = settr(147,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(147,0,41,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 1][41] = settr(119,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(119,2,38,0,0,"ATOMIC", 1, 2, 0);
	trans[1][38]	= settr(116,4,44,25,25,"inside = (inside-1)", 1, 2, 0); /* m: 39 -> 0,44 */
	reached1[39] = 1;
	trans[1][39]	= settr(0,0,0,0,0,"wake = wake_pending",0,0,0);
	trans[1][40]	= settr(0,0,0,0,0,"wake_pending = 0",0,0,0);
	T = trans[ 1][44] = settr(122,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(122,2,42,0,0,"ATOMIC", 1, 2, 0);
	trans[1][42]	= settr(120,4,59,26,26,"old = mword", 1, 2, 0); /* m: 43 -> 0,59 */
	reached1[43] = 1;
	trans[1][43]	= settr(0,0,0,0,0,"mword = 0",0,0,0);
	T = trans[1][59] = settr(137,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(137,0,45,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(137,0,57,0,0,"IF", 0, 2, 0);
	trans[1][45]	= settr(123,0,56,27,27,"((old==2))", 0, 2, 0);
	T = trans[ 1][56] = settr(134,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(134,2,54,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][54] = settr(132,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(132,2,46,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(132,2,48,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(132,2,50,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(132,2,52,0,0,"IF", 1, 2, 0);
	trans[1][46]	= settr(124,0,67,28,28,"(on_mutex[0])", 1, 2, 0); /* m: 47 -> 67,0 */
	reached1[47] = 1;
	trans[1][47]	= settr(0,0,0,0,0,"on_mutex[0] = 0",0,0,0);
	trans[1][55]	= settr(133,0,67,29,29,".(goto)", 1, 2, 0);
	trans[1][48]	= settr(126,0,67,30,30,"(on_mutex[1])", 1, 2, 0); /* m: 49 -> 67,0 */
	reached1[49] = 1;
	trans[1][49]	= settr(0,0,0,0,0,"on_mutex[1] = 0",0,0,0);
	trans[1][50]	= settr(128,0,67,31,31,"(on_mutex[2])", 1, 2, 0); /* m: 51 -> 67,0 */
	reached1[51] = 1;
	trans[1][51]	= settr(0,0,0,0,0,"on_mutex[2] = 0",0,0,0);
	trans[1][52]	= settr(130,2,53,2,0,"else", 1, 2, 0);
	trans[1][53]	= settr(131,0,67,32,32,"(1)", 1, 2, 0); /* m: 55 -> 67,0 */
	reached1[55] = 1;
	trans[1][60]	= settr(138,0,67,1,0,".(goto)", 0, 2, 0);
	trans[1][57]	= settr(135,0,58,2,0,"else", 0, 2, 0);
	trans[1][58]	= settr(136,0,67,1,0,"(1)", 0, 2, 0);
	T = trans[1][67] = settr(145,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(145,0,61,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(145,0,65,0,0,"IF", 0, 2, 0);
	trans[1][61]	= settr(139,0,64,33,33,"(wake)", 0, 2, 0);
	T = trans[ 1][64] = settr(142,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(142,0,63,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 1][63] = settr(141,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(141,2,62,0,0,"ATOMIC", 1, 2, 0);
	trans[1][62]	= settr(140,0,156,34,34,"waiter_on_cond = 0", 1, 2, 0);
	trans[1][68]	= settr(146,0,156,1,0,".(goto)", 0, 2, 0);
	trans[1][65]	= settr(143,0,66,2,0,"else", 0, 2, 0);
	trans[1][66]	= settr(144,0,156,1,0,"(1)", 0, 2, 0);
	T = trans[ 1][156] = settr(234,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(234,0,70,0,0,"sub-sequence", 0, 2, 0);
	trans[1][70]	= settr(148,0,79,35,35,"beside = 0", 0, 2, 0); /* m: 71 -> 0,79 */
	reached1[71] = 1;
	trans[1][71]	= settr(0,0,0,0,0,"several = 0",0,0,0);
	trans[1][72]	= settr(0,0,0,0,0,"parked_hint = 0",0,0,0);
	trans[1][73]	= settr(0,0,0,0,0,"woke = 0",0,0,0);
	trans[1][74]	= settr(0,0,0,0,0,"reached = 0",0,0,0);
	trans[1][75]	= settr(0,0,0,0,0,"limit = 0",0,0,0);
	trans[1][76]	= settr(0,0,0,0,0,"rounds = 0",0,0,0);
	T = trans[1][79] = settr(157,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(157,0,77,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(157,0,78,0,0,"IF", 0, 2, 0);
	trans[1][77]	= settr(155,0,83,36,36,"beside = 1", 0, 2, 0);
	trans[1][80]	= settr(158,0,83,1,0,".(goto)", 0, 2, 0);
	trans[1][78]	= settr(156,0,83,37,37,"beside = 0", 0, 2, 0);
	T = trans[1][83] = settr(161,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(161,0,81,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(161,0,82,0,0,"IF", 0, 2, 0);
	trans[1][81]	= settr(159,0,87,38,38,"several = 1", 0, 2, 0);
	trans[1][84]	= settr(162,0,87,1,0,".(goto)", 0, 2, 0);
	trans[1][82]	= settr(160,0,87,39,39,"several = 0", 0, 2, 0);
	T = trans[1][87] = settr(165,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(165,0,85,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(165,0,86,0,0,"IF", 0, 2, 0);
	trans[1][85]	= settr(163,0,91,40,40,"parked_hint = 1", 0, 2, 0);
	trans[1][88]	= settr(166,0,91,1,0,".(goto)", 0, 2, 0);
	trans[1][86]	= settr(164,0,91,41,41,"parked_hint = 0", 0, 2, 0);
	T = trans[1][91] = settr(169,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(169,0,89,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(169,0,90,0,0,"IF", 0, 2, 0);
	trans[1][89]	= settr(167,0,153,42,42,"woke = 1", 0, 2, 0); /* m: 93 -> 0,153 */
	reached1[93] = 1;
	trans[1][92]	= settr(170,0,93,1,0,".(goto)", 0, 2, 0); /* m: 93 -> 0,153 */
	reached1[93] = 1;
	trans[1][90]	= settr(168,0,153,43,43,"woke = 0", 0, 2, 0); /* m: 93 -> 0,153 */
	reached1[93] = 1;
	trans[1][93]	= settr(171,0,153,44,44,"reached = 0", 0, 2, 0);
	T = trans[1][153] = settr(231,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(231,0,94,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(231,0,96,0,0,"IF", 0, 2, 0);
	trans[1][94]	= settr(172,0,95,45,0,"((events==2))", 1, 2, 0);
	trans[1][95]	= settr(173,0,155,1,0,"(1)", 0, 2, 0);
	trans[1][154]	= settr(232,0,155,1,0,".(goto)", 0, 2, 0);
	trans[1][96]	= settr(174,0,151,2,0,"else", 0, 2, 0);
	T = trans[1][151] = settr(229,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(229,0,97,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(229,0,99,0,0,"IF", 0, 2, 0);
	trans[1][97]	= settr(175,0,98,46,46,"(parked_hint)", 0, 2, 0);
	trans[1][98]	= settr(176,0,155,1,0,"(1)", 0, 2, 0);
	trans[1][152]	= settr(230,0,155,1,0,".(goto)", 0, 2, 0);
	trans[1][99]	= settr(177,0,148,2,0,"else", 0, 2, 0);
	T = trans[1][148] = settr(226,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(226,0,100,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(226,0,146,0,0,"IF", 0, 2, 0);
	trans[1][100]	= settr(178,0,113,47,47,"(!(beside))", 0, 2, 0); /* m: 101 -> 113,0 */
	reached1[101] = 1;
	trans[1][101]	= settr(0,0,0,0,0,"reached = 1",0,0,0);
	T = trans[1][113] = settr(191,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(191,0,102,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(191,0,104,0,0,"IF", 0, 2, 0);
	trans[1][102]	= settr(180,0,103,48,0,"((credit>0))", 1, 2, 0);
	trans[1][103]	= settr(181,0,115,49,49,"limit = 1", 0, 2, 0);
	trans[1][114]	= settr(192,0,115,1,0,".(goto)", 0, 2, 0);
	trans[1][104]	= settr(182,0,105,2,0,"else", 0, 2, 0);
	trans[1][105]	= settr(183,0,111,50,50,"since_probe = (since_probe+1)", 1, 2, 0);
	T = trans[1][111] = settr(189,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(189,0,106,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(189,0,109,0,0,"IF", 0, 2, 0);
	trans[1][106]	= settr(184,0,107,51,0,"((since_probe>=3))", 1, 2, 0);
	trans[1][107]	= settr(185,0,108,52,52,"since_probe = 0", 1, 2, 0);
	trans[1][108]	= settr(186,0,115,53,53,"limit = 1", 0, 2, 0);
	trans[1][112]	= settr(190,0,115,1,0,".(goto)", 0, 2, 0);
	trans[1][109]	= settr(187,0,110,2,0,"else", 0, 2, 0);
	trans[1][110]	= settr(188,0,115,54,54,"limit = 0", 0, 2, 0);
	trans[1][115]	= settr(193,0,116,55,0,"assert((since_probe<3))", 1, 2, 0);
	trans[1][116]	= settr(194,0,143,56,56,"rounds = 0", 0, 2, 0);
	trans[1][144]	= settr(222,0,143,1,0,".(goto)", 0, 2, 0);
	T = trans[1][143] = settr(221,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(221,0,117,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(221,0,119,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(221,0,123,0,0,"DO", 0, 2, 0);
	trans[1][117]	= settr(195,0,155,57,57,"(!(limit))", 0, 2, 0); /* m: 150 -> 155,0 */
	reached1[150] = 1;
	trans[1][118]	= settr(196,0,150,1,0,"goto :b2", 0, 2, 0); /* m: 150 -> 0,155 */
	reached1[150] = 1;
	trans[1][119]	= settr(197,0,120,58,58,"((limit&&(events==2)))", 1, 2, 0);
	trans[1][120]	= settr(198,0,121,59,59,"credit = ( (((credit+2)>4)) -> (4) : ((credit+2)) )", 1, 2, 0);
	trans[1][121]	= settr(199,0,150,60,0,"assert((credit>0))", 1, 2, 0);
	trans[1][122]	= settr(200,0,150,1,0,"goto :b2", 0, 2, 0); /* m: 150 -> 0,155 */
	reached1[150] = 1;
	trans[1][123]	= settr(201,0,126,61,0,"((limit&&(events<2)))", 1, 2, 0);
	T = trans[1][126] = settr(204,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(204,0,124,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(204,0,125,0,0,"IF", 0, 2, 0);
	trans[1][124]	= settr(202,0,141,62,62,"woke = 1", 0, 2, 0);
	trans[1][127]	= settr(205,0,141,1,0,".(goto)", 0, 2, 0);
	trans[1][125]	= settr(203,0,141,1,0,"(1)", 0, 2, 0);
	T = trans[1][141] = settr(219,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(219,0,128,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(219,0,129,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(219,0,131,0,0,"IF", 0, 2, 0);
	trans[1][128]	= settr(206,0,155,63,63,"goto :b2", 0, 2, 0); /* m: 150 -> 0,155 */
	reached1[150] = 1;
	trans[1][142]	= settr(220,0,143,1,0,".(goto)", 0, 2, 0);
	trans[1][129]	= settr(207,0,143,64,64,"((rounds<(2-1)))", 0, 2, 0); /* m: 130 -> 143,0 */
	reached1[130] = 1;
	trans[1][130]	= settr(0,0,0,0,0,"rounds = (rounds+1)",0,0,0);
	trans[1][131]	= settr(209,0,132,1,0,"(1)", 0, 2, 0);
	trans[1][132]	= settr(210,0,137,65,65,"before = credit", 1, 2, 0);
	T = trans[1][137] = settr(215,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(215,0,133,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(215,0,135,0,0,"IF", 0, 2, 0);
	trans[1][133]	= settr(211,0,134,66,0,"((!(woke)&&(credit>0)))", 1, 2, 0);
	trans[1][134]	= settr(212,0,139,67,67,"credit = (credit-1)", 1, 2, 0);
	trans[1][138]	= settr(216,0,139,1,0,".(goto)", 0, 2, 0);
	trans[1][135]	= settr(213,0,136,2,0,"else", 0, 2, 0);
	trans[1][136]	= settr(214,0,139,1,0,"(1)", 0, 2, 0);
	trans[1][139]	= settr(217,0,150,68,0,"assert((!(woke)||(credit==before)))", 1, 2, 0);
	trans[1][140]	= settr(218,0,150,1,0,"goto :b2", 0, 2, 0); /* m: 150 -> 0,155 */
	reached1[150] = 1;
	trans[1][145]	= settr(223,0,150,1,0,"break", 0, 2, 0);
	trans[1][149]	= settr(227,0,150,1,0,".(goto)", 0, 2, 0); /* m: 150 -> 0,155 */
	reached1[150] = 1;
	trans[1][146]	= settr(224,0,147,2,0,"else", 0, 2, 0);
	trans[1][147]	= settr(225,0,155,69,69,"(1)", 0, 2, 0); /* m: 150 -> 155,0 */
	reached1[150] = 1;
	trans[1][150]	= settr(228,0,155,70,70,"assert((reached==!(beside)))", 0, 2, 0);
	trans[1][155]	= settr(233,0,192,71,0,"assert((credit<=4))", 1, 2, 0);
	T = trans[ 1][192] = settr(270,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(270,0,164,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 1][164] = settr(242,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(242,2,157,0,0,"ATOMIC", 1, 2, 0);
	trans[1][157]	= settr(235,2,162,72,72,"old = mword", 1, 2, 0);
	T = trans[1][162] = settr(240,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(240,2,158,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(240,2,160,0,0,"IF", 1, 2, 0);
	trans[1][158]	= settr(236,0,186,73,73,"((mword==0))", 1, 2, 0); /* m: 159 -> 186,0 */
	reached1[159] = 1;
	trans[1][159]	= settr(0,0,0,0,0,"mword = 1",0,0,0);
	trans[1][163]	= settr(241,0,186,74,74,".(goto)", 1, 2, 0);
	trans[1][160]	= settr(238,2,161,2,0,"else", 1, 2, 0);
	trans[1][161]	= settr(239,0,186,75,75,"(1)", 1, 2, 0); /* m: 163 -> 186,0 */
	reached1[163] = 1;
	trans[1][187]	= settr(265,0,186,1,0,".(goto)", 0, 2, 0);
	T = trans[1][186] = settr(264,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(264,0,165,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(264,0,167,0,0,"DO", 0, 2, 0);
	trans[1][165]	= settr(243,0,191,76,76,"((old==0))", 0, 2, 0);
	trans[1][166]	= settr(244,0,191,1,0,"goto :b3", 0, 2, 0);
	trans[1][167]	= settr(245,0,170,2,0,"else", 0, 2, 0);
	T = trans[ 1][170] = settr(248,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(248,2,168,0,0,"ATOMIC", 1, 2, 0);
	trans[1][168]	= settr(246,4,184,77,77,"old = mword", 1, 2, 0); /* m: 169 -> 0,184 */
	reached1[169] = 1;
	trans[1][169]	= settr(0,0,0,0,0,"mword = 2",0,0,0);
	T = trans[1][184] = settr(262,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(262,0,171,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(262,0,173,0,0,"IF", 0, 2, 0);
	trans[1][171]	= settr(249,0,191,78,78,"((old==0))", 0, 2, 0);
	trans[1][172]	= settr(250,0,191,1,0,"goto :b3", 0, 2, 0);
	trans[1][185]	= settr(263,0,186,1,0,".(goto)", 0, 2, 0);
	trans[1][173]	= settr(251,0,180,2,0,"else", 0, 2, 0);
	T = trans[ 1][180] = settr(258,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(258,2,178,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][178] = settr(256,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(256,2,174,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(256,2,176,0,0,"IF", 1, 2, 0);
	trans[1][174]	= settr(252,4,183,79,79,"((mword==2))", 1, 2, 0); /* m: 175 -> 183,0 */
	reached1[175] = 1;
	trans[1][175]	= settr(0,0,0,0,0,"on_mutex[0] = 1",0,0,0);
	trans[1][179]	= settr(257,0,183,80,80,".(goto)", 1, 2, 0);
	trans[1][176]	= settr(254,2,177,2,0,"else", 1, 2, 0);
	trans[1][177]	= settr(255,4,183,81,81,"(1)", 1, 2, 0); /* m: 179 -> 183,0 */
	reached1[179] = 1;
	T = trans[ 1][183] = settr(261,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(261,2,181,0,0,"ATOMIC", 1, 2, 0);
	trans[1][181]	= settr(259,2,182,82,0,"(!(on_mutex[0]))", 1, 2, 0);
	trans[1][182]	= settr(260,0,186,1,0,"(1)", 1, 2, 0);
	trans[1][188]	= settr(266,0,191,1,0,"break", 0, 2, 0);
	T = trans[ 1][191] = settr(269,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(269,2,189,0,0,"ATOMIC", 1, 2, 0);
	trans[1][189]	= settr(267,0,306,83,83,"inside = (inside+1)", 1, 2, 0); /* m: 190 -> 0,306 */
	reached1[190] = 1;
	trans[1][190]	= settr(0,0,0,0,0,"assert((inside==1))",0,0,0);
	trans[1][196]	= settr(274,0,306,1,0,".(goto)", 0, 2, 0);
	trans[1][193]	= settr(271,0,194,2,0,"else", 0, 2, 0);
	trans[1][194]	= settr(272,0,306,1,0,"(1)", 0, 2, 0);
	trans[1][307]	= settr(385,0,306,1,0,".(goto)", 0, 2, 0);
	T = trans[1][306] = settr(384,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(384,0,197,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(384,0,199,0,0,"DO", 0, 2, 0);
	trans[1][197]	= settr(275,0,309,84,0,"((events==2))", 1, 2, 0);
	trans[1][198]	= settr(276,0,309,1,0,"goto :b4", 0, 2, 0);
	trans[1][199]	= settr(277,0,200,2,0,"else", 0, 2, 0);
	trans[1][200]	= settr(278,0,232,85,85,"seen = count", 1, 2, 0);
	T = trans[ 1][232] = settr(310,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(310,0,204,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 1][204] = settr(282,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(282,2,201,0,0,"ATOMIC", 1, 2, 0);
	trans[1][201]	= settr(279,4,207,86,86,"inside = (inside-1)", 1, 2, 0); /* m: 202 -> 0,207 */
	reached1[202] = 1;
	trans[1][202]	= settr(0,0,0,0,0,"wake = wake_pending",0,0,0);
	trans[1][203]	= settr(0,0,0,0,0,"wake_pending = 0",0,0,0);
	T = trans[ 1][207] = settr(285,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(285,2,205,0,0,"ATOMIC", 1, 2, 0);
	trans[1][205]	= settr(283,4,222,87,87,"old = mword", 1, 2, 0); /* m: 206 -> 0,222 */
	reached1[206] = 1;
	trans[1][206]	= settr(0,0,0,0,0,"mword = 0",0,0,0);
	T = trans[1][222] = settr(300,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(300,0,208,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(300,0,220,0,0,"IF", 0, 2, 0);
	trans[1][208]	= settr(286,0,219,88,88,"((old==2))", 0, 2, 0);
	T = trans[ 1][219] = settr(297,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(297,2,217,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][217] = settr(295,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(295,2,209,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(295,2,211,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(295,2,213,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(295,2,215,0,0,"IF", 1, 2, 0);
	trans[1][209]	= settr(287,0,230,89,89,"(on_mutex[0])", 1, 2, 0); /* m: 210 -> 230,0 */
	reached1[210] = 1;
	trans[1][210]	= settr(0,0,0,0,0,"on_mutex[0] = 0",0,0,0);
	trans[1][218]	= settr(296,0,230,90,90,".(goto)", 1, 2, 0);
	trans[1][211]	= settr(289,0,230,91,91,"(on_mutex[1])", 1, 2, 0); /* m: 212 -> 230,0 */
	reached1[212] = 1;
	trans[1][212]	= settr(0,0,0,0,0,"on_mutex[1] = 0",0,0,0);
	trans[1][213]	= settr(291,0,230,92,92,"(on_mutex[2])", 1, 2, 0); /* m: 214 -> 230,0 */
	reached1[214] = 1;
	trans[1][214]	= settr(0,0,0,0,0,"on_mutex[2] = 0",0,0,0);
	trans[1][215]	= settr(293,2,216,2,0,"else", 1, 2, 0);
	trans[1][216]	= settr(294,0,230,93,93,"(1)", 1, 2, 0); /* m: 218 -> 230,0 */
	reached1[218] = 1;
	trans[1][223]	= settr(301,0,230,1,0,".(goto)", 0, 2, 0);
	trans[1][220]	= settr(298,0,221,2,0,"else", 0, 2, 0);
	trans[1][221]	= settr(299,0,230,1,0,"(1)", 0, 2, 0);
	T = trans[1][230] = settr(308,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(308,0,224,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(308,0,228,0,0,"IF", 0, 2, 0);
	trans[1][224]	= settr(302,0,227,94,94,"(wake)", 0, 2, 0);
	T = trans[ 1][227] = settr(305,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(305,0,226,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 1][226] = settr(304,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(304,2,225,0,0,"ATOMIC", 1, 2, 0);
	trans[1][225]	= settr(303,0,240,95,95,"waiter_on_cond = 0", 1, 2, 0);
	trans[1][231]	= settr(309,0,240,1,0,".(goto)", 0, 2, 0);
	trans[1][228]	= settr(306,0,229,2,0,"else", 0, 2, 0);
	trans[1][229]	= settr(307,0,240,1,0,"(1)", 0, 2, 0);
	T = trans[ 1][240] = settr(318,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(318,2,238,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][238] = settr(316,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(316,2,233,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(316,2,236,0,0,"IF", 1, 2, 0);
	trans[1][233]	= settr(311,4,268,96,96,"(((count==seen)&&!(parked)))", 1, 2, 0); /* m: 234 -> 268,0 */
	reached1[234] = 1;
	trans[1][234]	= settr(0,0,0,0,0,"parked = 1",0,0,0);
	trans[1][235]	= settr(0,0,0,0,0,"old = 1",0,0,0);
	trans[1][239]	= settr(317,0,268,97,97,".(goto)", 1, 2, 0);
	trans[1][236]	= settr(314,2,237,2,0,"else", 1, 2, 0);
	trans[1][237]	= settr(315,4,268,98,98,"old = 0", 1, 2, 0); /* m: 239 -> 0,268 */
	reached1[239] = 1;
	T = trans[1][268] = settr(346,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(346,0,241,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(346,0,266,0,0,"IF", 0, 2, 0);
	trans[1][241]	= settr(319,0,258,99,99,"((old==1))", 0, 2, 0);
	T = trans[ 1][258] = settr(336,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(336,0,248,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 1][248] = settr(326,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(326,2,246,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][246] = settr(324,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(324,2,242,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(324,2,244,0,0,"IF", 1, 2, 0);
	trans[1][242]	= settr(320,4,256,100,100,"(((count==seen)&&parked))", 1, 2, 0); /* m: 243 -> 256,0 */
	reached1[243] = 1;
	trans[1][243]	= settr(0,0,0,0,0,"waiter_on_cond = 1",0,0,0);
	trans[1][247]	= settr(325,0,256,101,101,".(goto)", 1, 2, 0);
	trans[1][244]	= settr(322,2,245,2,0,"else", 1, 2, 0);
	trans[1][245]	= settr(323,4,256,102,102,"(1)", 1, 2, 0); /* m: 247 -> 256,0 */
	reached1[247] = 1;
	T = trans[1][256] = settr(334,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(334,0,251,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(334,0,255,0,0,"IF", 0, 2, 0);
	T = trans[ 1][251] = settr(329,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(329,2,249,0,0,"ATOMIC", 1, 2, 0);
	trans[1][249]	= settr(327,2,250,103,0,"(!(waiter_on_cond))", 1, 2, 0);
	trans[1][250]	= settr(328,0,265,1,0,"(1)", 1, 2, 0);
	trans[1][257]	= settr(335,0,265,1,0,".(goto)", 0, 2, 0);
	T = trans[ 1][255] = settr(333,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(333,2,252,0,0,"ATOMIC", 1, 2, 0);
	trans[1][252]	= settr(330,0,265,104,104,"((waiter_on_cond&&(spurious<1)))", 1, 2, 0); /* m: 253 -> 265,0 */
	reached1[253] = 1;
	trans[1][253]	= settr(0,0,0,0,0,"spurious = (spurious+1)",0,0,0);
	trans[1][254]	= settr(0,0,0,0,0,"waiter_on_cond = 0",0,0,0);
	T = trans[ 1][265] = settr(343,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(343,2,263,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][263] = settr(341,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(341,2,259,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(341,2,261,0,0,"IF", 1, 2, 0);
	trans[1][259]	= settr(337,0,305,105,105,"(((count==seen)&&parked))", 1, 2, 0); /* m: 260 -> 305,0 */
	reached1[260] = 1;
	trans[1][260]	= settr(0,0,0,0,0,"parked = 0",0,0,0);
	trans[1][264]	= settr(342,0,305,106,106,".(goto)", 1, 2, 0);
	trans[1][261]	= settr(339,2,262,2,0,"else", 1, 2, 0);
	trans[1][262]	= settr(340,0,305,107,107,"(1)", 1, 2, 0); /* m: 264 -> 305,0 */
	reached1[264] = 1;
	trans[1][269]	= settr(347,0,305,1,0,".(goto)", 0, 2, 0);
	trans[1][266]	= settr(344,0,267,2,0,"else", 0, 2, 0);
	trans[1][267]	= settr(345,0,305,1,0,"(1)", 0, 2, 0);
	T = trans[ 1][305] = settr(383,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(383,0,277,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 1][277] = settr(355,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(355,2,270,0,0,"ATOMIC", 1, 2, 0);
	trans[1][270]	= settr(348,2,275,108,108,"old = mword", 1, 2, 0);
	T = trans[1][275] = settr(353,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(353,2,271,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(353,2,273,0,0,"IF", 1, 2, 0);
	trans[1][271]	= settr(349,0,299,109,109,"((mword==0))", 1, 2, 0); /* m: 272 -> 299,0 */
	reached1[272] = 1;
	trans[1][272]	= settr(0,0,0,0,0,"mword = 1",0,0,0);
	trans[1][276]	= settr(354,0,299,110,110,".(goto)", 1, 2, 0);
	trans[1][273]	= settr(351,2,274,2,0,"else", 1, 2, 0);
	trans[1][274]	= settr(352,0,299,111,111,"(1)", 1, 2, 0); /* m: 276 -> 299,0 */
	reached1[276] = 1;
	trans[1][300]	= settr(378,0,299,1,0,".(goto)", 0, 2, 0);
	T = trans[1][299] = settr(377,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(377,0,278,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(377,0,280,0,0,"DO", 0, 2, 0);
	trans[1][278]	= settr(356,0,304,112,112,"((old==0))", 0, 2, 0);
	trans[1][279]	= settr(357,0,304,1,0,"goto :b5", 0, 2, 0);
	trans[1][280]	= settr(358,0,283,2,0,"else", 0, 2, 0);
	T = trans[ 1][283] = settr(361,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(361,2,281,0,0,"ATOMIC", 1, 2, 0);
	trans[1][281]	= settr(359,4,297,113,113,"old = mword", 1, 2, 0); /* m: 282 -> 0,297 */
	reached1[282] = 1;
	trans[1][282]	= settr(0,0,0,0,0,"mword = 2",0,0,0);
	T = trans[1][297] = settr(375,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(375,0,284,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(375,0,286,0,0,"IF", 0, 2, 0);
	trans[1][284]	= settr(362,0,304,114,114,"((old==0))", 0, 2, 0);
	trans[1][285]	= settr(363,0,304,1,0,"goto :b5", 0, 2, 0);
	trans[1][298]	= settr(376,0,299,1,0,".(goto)", 0, 2, 0);
	trans[1][286]	= settr(364,0,293,2,0,"else", 0, 2, 0);
	T = trans[ 1][293] = settr(371,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(371,2,291,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][291] = settr(369,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(369,2,287,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(369,2,289,0,0,"IF", 1, 2, 0);
	trans[1][287]	= settr(365,4,296,115,115,"((mword==2))", 1, 2, 0); /* m: 288 -> 296,0 */
	reached1[288] = 1;
	trans[1][288]	= settr(0,0,0,0,0,"on_mutex[0] = 1",0,0,0);
	trans[1][292]	= settr(370,0,296,116,116,".(goto)", 1, 2, 0);
	trans[1][289]	= settr(367,2,290,2,0,"else", 1, 2, 0);
	trans[1][290]	= settr(368,4,296,117,117,"(1)", 1, 2, 0); /* m: 292 -> 296,0 */
	reached1[292] = 1;
	T = trans[ 1][296] = settr(374,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(374,2,294,0,0,"ATOMIC", 1, 2, 0);
	trans[1][294]	= settr(372,2,295,118,0,"(!(on_mutex[0]))", 1, 2, 0);
	trans[1][295]	= settr(373,0,299,1,0,"(1)", 1, 2, 0);
	trans[1][301]	= settr(379,0,304,1,0,"break", 0, 2, 0);
	T = trans[ 1][304] = settr(382,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(382,2,302,0,0,"ATOMIC", 1, 2, 0);
	trans[1][302]	= settr(380,0,306,119,119,"inside = (inside+1)", 1, 2, 0); /* m: 303 -> 0,306 */
	reached1[303] = 1;
	trans[1][303]	= settr(0,0,0,0,0,"assert((inside==1))",0,0,0);
	trans[1][308]	= settr(386,0,309,1,0,"break", 0, 2, 0);
	trans[1][309]	= settr(387,0,341,120,0,"assert((events==2))", 1, 2, 0);
	T = trans[ 1][341] = settr(419,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(419,0,313,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 1][313] = settr(391,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(391,2,310,0,0,"ATOMIC", 1, 2, 0);
	trans[1][310]	= settr(388,4,316,121,121,"inside = (inside-1)", 1, 2, 0); /* m: 311 -> 0,316 */
	reached1[311] = 1;
	trans[1][311]	= settr(0,0,0,0,0,"wake = wake_pending",0,0,0);
	trans[1][312]	= settr(0,0,0,0,0,"wake_pending = 0",0,0,0);
	T = trans[ 1][316] = settr(394,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(394,2,314,0,0,"ATOMIC", 1, 2, 0);
	trans[1][314]	= settr(392,4,331,122,122,"old = mword", 1, 2, 0); /* m: 315 -> 0,331 */
	reached1[315] = 1;
	trans[1][315]	= settr(0,0,0,0,0,"mword = 0",0,0,0);
	T = trans[1][331] = settr(409,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(409,0,317,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(409,0,329,0,0,"IF", 0, 2, 0);
	trans[1][317]	= settr(395,0,328,123,123,"((old==2))", 0, 2, 0);
	T = trans[ 1][328] = settr(406,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(406,2,326,0,0,"ATOMIC", 1, 2, 0);
	T = trans[1][326] = settr(404,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(404,2,318,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(404,2,320,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(404,2,322,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(404,2,324,0,0,"IF", 1, 2, 0);
	trans[1][318]	= settr(396,0,339,124,124,"(on_mutex[0])", 1, 2, 0); /* m: 319 -> 339,0 */
	reached1[319] = 1;
	trans[1][319]	= settr(0,0,0,0,0,"on_mutex[0] = 0",0,0,0);
	trans[1][327]	= settr(405,0,339,125,125,".(goto)", 1, 2, 0);
	trans[1][320]	= settr(398,0,339,126,126,"(on_mutex[1])", 1, 2, 0); /* m: 321 -> 339,0 */
	reached1[321] = 1;
	trans[1][321]	= settr(0,0,0,0,0,"on_mutex[1] = 0",0,0,0);
	trans[1][322]	= settr(400,0,339,127,127,"(on_mutex[2])", 1, 2, 0); /* m: 323 -> 339,0 */
	reached1[323] = 1;
	trans[1][323]	= settr(0,0,0,0,0,"on_mutex[2] = 0",0,0,0);
	trans[1][324]	= settr(402,2,325,2,0,"else", 1, 2, 0);
	trans[1][325]	= settr(403,0,339,128,128,"(1)", 1, 2, 0); /* m: 327 -> 339,0 */
	reached1[327] = 1;
	trans[1][332]	= settr(410,0,339,1,0,".(goto)", 0, 2, 0);
	trans[1][329]	= settr(407,0,330,2,0,"else", 0, 2, 0);
	trans[1][330]	= settr(408,0,339,1,0,"(1)", 0, 2, 0);
	T = trans[1][339] = settr(417,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(417,0,333,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(417,0,337,0,0,"IF", 0, 2, 0);
	trans[1][333]	= settr(411,0,336,129,129,"(wake)", 0, 2, 0);
	T = trans[ 1][336] = settr(414,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(414,0,335,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 1][335] = settr(413,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(413,2,334,0,0,"ATOMIC", 1, 2, 0);
	trans[1][334]	= settr(412,0,342,130,130,"waiter_on_cond = 0", 1, 2, 0);
	trans[1][340]	= settr(418,0,342,1,0,".(goto)", 0, 2, 0);
	trans[1][337]	= settr(415,0,338,2,0,"else", 0, 2, 0);
	trans[1][338]	= settr(416,0,342,1,0,"(1)", 0, 2, 0);
	trans[1][342]	= settr(420,0,0,131,131,"-end-", 0, 3500, 0);

	/* proctype 0: waker */

	trans[0] = (Trans **) emalloc(80*sizeof(Trans *));

	T = trans[ 0][36] = settr(35,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(35,0,8,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 0][8] = settr(7,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(7,2,1,0,0,"ATOMIC", 1, 2, 0);
	trans[0][1]	= settr(0,2,6,132,132,"old = mword", 1, 2, 0);
	T = trans[0][6] = settr(5,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(5,2,2,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(5,2,4,0,0,"IF", 1, 2, 0);
	trans[0][2]	= settr(1,0,30,133,133,"((mword==0))", 1, 2, 0); /* m: 3 -> 30,0 */
	reached0[3] = 1;
	trans[0][3]	= settr(0,0,0,0,0,"mword = 1",0,0,0);
	trans[0][7]	= settr(6,0,30,134,134,".(goto)", 1, 2, 0);
	trans[0][4]	= settr(3,2,5,2,0,"else", 1, 2, 0);
	trans[0][5]	= settr(4,0,30,135,135,"(1)", 1, 2, 0); /* m: 7 -> 30,0 */
	reached0[7] = 1;
	trans[0][31]	= settr(30,0,30,1,0,".(goto)", 0, 2, 0);
	T = trans[0][30] = settr(29,0,0,0,0,"DO", 0, 2, 0);
	T = T->nxt	= settr(29,0,9,0,0,"DO", 0, 2, 0);
	    T->nxt	= settr(29,0,11,0,0,"DO", 0, 2, 0);
	trans[0][9]	= settr(8,0,35,136,136,"((old==0))", 0, 2, 0);
	trans[0][10]	= settr(9,0,35,1,0,"goto :b0", 0, 2, 0);
	trans[0][11]	= settr(10,0,14,2,0,"else", 0, 2, 0);
	T = trans[ 0][14] = settr(13,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(13,2,12,0,0,"ATOMIC", 1, 2, 0);
	trans[0][12]	= settr(11,4,28,137,137,"old = mword", 1, 2, 0); /* m: 13 -> 0,28 */
	reached0[13] = 1;
	trans[0][13]	= settr(0,0,0,0,0,"mword = 2",0,0,0);
	T = trans[0][28] = settr(27,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(27,0,15,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(27,0,17,0,0,"IF", 0, 2, 0);
	trans[0][15]	= settr(14,0,35,138,138,"((old==0))", 0, 2, 0);
	trans[0][16]	= settr(15,0,35,1,0,"goto :b0", 0, 2, 0);
	trans[0][29]	= settr(28,0,30,1,0,".(goto)", 0, 2, 0);
	trans[0][17]	= settr(16,0,24,2,0,"else", 0, 2, 0);
	T = trans[ 0][24] = settr(23,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(23,2,22,0,0,"ATOMIC", 1, 2, 0);
	T = trans[0][22] = settr(21,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(21,2,18,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(21,2,20,0,0,"IF", 1, 2, 0);
	trans[0][18]	= settr(17,4,27,139,139,"((mword==2))", 1, 2, 0); /* m: 19 -> 27,0 */
	reached0[19] = 1;
	trans[0][19]	= settr(0,0,0,0,0,"on_mutex[me] = 1",0,0,0);
	trans[0][23]	= settr(22,0,27,140,140,".(goto)", 1, 2, 0);
	trans[0][20]	= settr(19,2,21,2,0,"else", 1, 2, 0);
	trans[0][21]	= settr(20,4,27,141,141,"(1)", 1, 2, 0); /* m: 23 -> 27,0 */
	reached0[23] = 1;
	T = trans[ 0][27] = settr(26,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(26,2,25,0,0,"ATOMIC", 1, 2, 0);
	trans[0][25]	= settr(24,2,26,142,0,"(!(on_mutex[me]))", 1, 2, 0);
	trans[0][26]	= settr(25,0,30,1,0,"(1)", 1, 2, 0);
	trans[0][32]	= settr(31,0,35,1,0,"break", 0, 2, 0);
	T = trans[ 0][35] = settr(34,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(34,2,33,0,0,"ATOMIC", 1, 2, 0);
	trans[0][33]	= settr(32,4,37,143,143,"inside = (inside+1)", 1, 2, 0); /* m: 34 -> 0,37 */
	reached0[34] = 1;
	trans[0][34]	= settr(0,0,0,0,0,"assert((inside==1))",0,0,0);
	trans[0][37]	= settr(36,0,46,144,144,"events = (events+1)", 1, 2, 0);
	T = trans[ 0][46] = settr(45,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(45,2,38,0,0,"ATOMIC", 1, 2, 0);
	trans[0][38]	= settr(37,2,44,145,145,"count = ((count+1)%4)", 1, 2, 0);
	T = trans[0][44] = settr(43,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(43,2,39,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(43,2,42,0,0,"IF", 1, 2, 0);
	trans[0][39]	= settr(38,4,78,146,146,"(parked)", 1, 2, 0); /* m: 40 -> 78,0 */
	reached0[40] = 1;
	trans[0][40]	= settr(0,0,0,0,0,"parked = 0",0,0,0);
	trans[0][41]	= settr(0,0,0,0,0,"wake_pending = 1",0,0,0);
	trans[0][45]	= settr(44,0,78,147,147,".(goto)", 1, 2, 0);
	trans[0][42]	= settr(41,2,43,2,0,"else", 1, 2, 0);
	trans[0][43]	= settr(42,4,78,148,148,"(1)", 1, 2, 0); /* m: 45 -> 78,0 */
	reached0[45] = 1;
	T = trans[ 0][78] = settr(77,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(77,0,50,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 0][50] = settr(49,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(49,2,47,0,0,"ATOMIC", 1, 2, 0);
	trans[0][47]	= settr(46,4,53,149,149,"inside = (inside-1)", 1, 2, 0); /* m: 48 -> 0,53 */
	reached0[48] = 1;
	trans[0][48]	= settr(0,0,0,0,0,"wake = wake_pending",0,0,0);
	trans[0][49]	= settr(0,0,0,0,0,"wake_pending = 0",0,0,0);
	T = trans[ 0][53] = settr(52,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(52,2,51,0,0,"ATOMIC", 1, 2, 0);
	trans[0][51]	= settr(50,4,68,150,150,"old = mword", 1, 2, 0); /* m: 52 -> 0,68 */
	reached0[52] = 1;
	trans[0][52]	= settr(0,0,0,0,0,"mword = 0",0,0,0);
	T = trans[0][68] = settr(67,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(67,0,54,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(67,0,66,0,0,"IF", 0, 2, 0);
	trans[0][54]	= settr(53,0,65,151,151,"((old==2))", 0, 2, 0);
	T = trans[ 0][65] = settr(64,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(64,2,63,0,0,"ATOMIC", 1, 2, 0);
	T = trans[0][63] = settr(62,2,0,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(62,2,55,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(62,2,57,0,0,"IF", 1, 2, 0);
	T = T->nxt	= settr(62,2,59,0,0,"IF", 1, 2, 0);
	    T->nxt	= settr(62,2,61,0,0,"IF", 1, 2, 0);
	trans[0][55]	= settr(54,0,76,152,152,"(on_mutex[0])", 1, 2, 0); /* m: 56 -> 76,0 */
	reached0[56] = 1;
	trans[0][56]	= settr(0,0,0,0,0,"on_mutex[0] = 0",0,0,0);
	trans[0][64]	= settr(63,0,76,153,153,".(goto)", 1, 2, 0);
	trans[0][57]	= settr(56,0,76,154,154,"(on_mutex[1])", 1, 2, 0); /* m: 58 -> 76,0 */
	reached0[58] = 1;
	trans[0][58]	= settr(0,0,0,0,0,"on_mutex[1] = 0",0,0,0);
	trans[0][59]	= settr(58,0,76,155,155,"(on_mutex[2])", 1, 2, 0); /* m: 60 -> 76,0 */
	reached0[60] = 1;
	trans[0][60]	= settr(0,0,0,0,0,"on_mutex[2] = 0",0,0,0);
	trans[0][61]	= settr(60,2,62,2,0,"else", 1, 2, 0);
	trans[0][62]	= settr(61,0,76,156,156,"(1)", 1, 2, 0); /* m: 64 -> 76,0 */
	reached0[64] = 1;
	trans[0][69]	= settr(68,0,76,1,0,".(goto)", 0, 2, 0);
	trans[0][66]	= settr(65,0,67,2,0,"else", 0, 2, 0);
	trans[0][67]	= settr(66,0,76,1,0,"(1)", 0, 2, 0);
	T = trans[0][76] = settr(75,0,0,0,0,"IF", 0, 2, 0);
	T = T->nxt	= settr(75,0,70,0,0,"IF", 0, 2, 0);
	    T->nxt	= settr(75,0,74,0,0,"IF", 0, 2, 0);
	trans[0][70]	= settr(69,0,73,157,157,"(wake)", 0, 2, 0);
	T = trans[ 0][73] = settr(72,0,0,0,0,"sub-sequence", 0, 2, 0);
	T->nxt	= settr(72,0,72,0,0,"sub-sequence", 0, 2, 0);
	T = trans[ 0][72] = settr(71,2,0,0,0,"ATOMIC", 1, 2, 0);
	T->nxt	= settr(71,2,71,0,0,"ATOMIC", 1, 2, 0);
	trans[0][71]	= settr(70,0,79,158,158,"waiter_on_cond = 0", 1, 2, 0);
	trans[0][77]	= settr(76,0,79,1,0,".(goto)", 0, 2, 0);
	trans[0][74]	= settr(73,0,75,2,0,"else", 0, 2, 0);
	trans[0][75]	= settr(74,0,79,1,0,"(1)", 0, 2, 0);
	trans[0][79]	= settr(78,0,0,159,159,"-end-", 0, 3500, 0);
	/* np_ demon: */
	trans[_NP_] = (Trans **) emalloc(3*sizeof(Trans *));
	T = trans[_NP_][0] = settr(9997,0,1,_T5,0,"(np_)", 1,2,0);
	    T->nxt	  = settr(9998,0,0,_T2,0,"(1)",   0,2,0);
	T = trans[_NP_][1] = settr(9999,0,1,_T5,0,"(np_)", 1,2,0);
}

Trans *
settr(	int t_id, int a, int b, int c, int d,
	char *t, int g, int tpe0, int tpe1)
{	Trans *tmp = (Trans *) emalloc(sizeof(Trans));

	tmp->atom  = a&(6|32);	/* only (2|8|32) have meaning */
	if (!g) tmp->atom |= 8;	/* no global references */
	tmp->st    = b;
	tmp->tpe[0] = tpe0;
	tmp->tpe[1] = tpe1;
	tmp->tp    = t;
	tmp->t_id  = t_id;
	tmp->forw  = c;
	tmp->back  = d;
	return tmp;
}

Trans *
cpytr(Trans *a)
{	Trans *tmp = (Trans *) emalloc(sizeof(Trans));

	int i;
	tmp->atom  = a->atom;
	tmp->st    = a->st;
#ifdef HAS_UNLESS
	tmp->e_trans = a->e_trans;
	for (i = 0; i < HAS_UNLESS; i++)
		tmp->escp[i] = a->escp[i];
#endif
	tmp->tpe[0] = a->tpe[0];
	tmp->tpe[1] = a->tpe[1];
	for (i = 0; i < 6; i++)
	{	tmp->qu[i] = a->qu[i];
		tmp->ty[i] = a->ty[i];
	}
	tmp->tp    = (char *) emalloc(strlen(a->tp)+1);
	strcpy(tmp->tp, a->tp);
	tmp->t_id  = a->t_id;
	tmp->forw  = a->forw;
	tmp->back  = a->back;
	return tmp;
}

#ifndef NOREDUCE
int
srinc_set(int n)
{	if (n <= 2) return LOCAL;
	if (n <= 2+  DELTA) return Q_FULL_F; /* 's' or nfull  */
	if (n <= 2+2*DELTA) return Q_EMPT_F; /* 'r' or nempty */
	if (n <= 2+3*DELTA) return Q_EMPT_T; /* empty */
	if (n <= 2+4*DELTA) return Q_FULL_T; /* full  */
	if (n ==   5*DELTA) return GLOBAL;
	if (n ==   6*DELTA) return TIMEOUT_F;
	if (n ==   7*DELTA) return ALPHA_F;
	Uerror("cannot happen srinc_class");
	return BAD;
}
int
srunc(int n, int m)
{	switch(m) {
	case Q_FULL_F: return n-2;
	case Q_EMPT_F: return n-2-DELTA;
	case Q_EMPT_T: return n-2-2*DELTA;
	case Q_FULL_T: return n-2-3*DELTA;
	case ALPHA_F:
	case TIMEOUT_F: return 257; /* non-zero, and > MAXQ */
	}
	Uerror("cannot happen srunc");
	return 0;
}
#endif
int cnt;
#ifdef HAS_UNLESS
int
isthere(Trans *a, int b)
{	Trans *t;
	for (t = a; t; t = t->nxt)
		if (t->t_id == b)
			return 1;
	return 0;
}
#endif
#ifndef NOREDUCE
int
mark_safety(Trans *t) /* for conditional safety */
{	int g = 0, i, j, k;

	if (!t) return 0;
	if (t->qu[0])
		return (t->qu[1])?2:1;	/* marked */

	for (i = 0; i < 2; i++)
	{	j = srinc_set(t->tpe[i]);
		if (j >= GLOBAL && j != ALPHA_F)
			return -1;
		if (j != LOCAL)
		{	k = srunc(t->tpe[i], j);
			if (g == 0
			||  t->qu[0] != k
			||  t->ty[0] != j)
			{	t->qu[g] = k;
				t->ty[g] = j;
				g++;
	}	}	}
	return g;
}
#endif
void
retrans(int n, int m, int is, short srcln[], uchar reach[], uchar lpstate[])
	/* process n, with m states, is=initial state */
{	Trans *T0, *T1, *T2, *T3;
	Trans *T4, *T5; /* t_reverse or has_unless */
	int i;
#if defined(HAS_UNLESS) || !defined(NOREDUCE)
	int k;
#endif
#ifndef NOREDUCE
	int g, h, j, aa;
#endif
#ifdef HAS_UNLESS
	int p;
#endif
	if (state_tables >= 4)
	{	printf("STEP 1 %s\n", 
			procname[n]);
		for (i = 1; i < m; i++)
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			crack(n, i, T0, srcln);
		return;
	}
	do {
		for (i = 1, cnt = 0; i < m; i++)
		{	T2 = trans[n][i];
			T1 = T2?T2->nxt:(Trans *)0;
/* prescan: */		for (T0 = T1; T0; T0 = T0->nxt)
/* choice in choice */	{	if (T0->st && trans[n][T0->st]
				&&  trans[n][T0->st]->nxt)
					break;
			}
#if 0
		if (T0)
		printf("\tstate %d / %d: choice in choice\n",
		i, T0->st);
#endif
			if (T0)
			for (T0 = T1; T0; T0 = T0->nxt)
			{	T3 = trans[n][T0->st];
				if (!T3->nxt)
				{	T2->nxt = cpytr(T0);
					T2 = T2->nxt;
					imed(T2, T0->st, n, i);
					continue;
				}
				do {	T3 = T3->nxt;
					T2->nxt = cpytr(T3);
					T2 = T2->nxt;
					imed(T2, T0->st, n, i);
				} while (T3->nxt);
				cnt++;
			}
		}
	} while (cnt);
	if (state_tables >= 3)
	{	printf("STEP 2 %s\n", 
			procname[n]);
		for (i = 1; i < m; i++)
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			crack(n, i, T0, srcln);
		return;
	}
	for (i = 1; i < m; i++)
	{	if (trans[n][i] && trans[n][i]->nxt) /* optimize */
		{	T1 = trans[n][i]->nxt;
#if 0
			printf("\t\tpull %d (%d) to %d\n",
			T1->st, T1->forw, i);
#endif
			srcln[i] = srcln[T1->st];	/* Oyvind Teig, 5.2.0 */

			if (!trans[n][T1->st]) continue;
			T0 = cpytr(trans[n][T1->st]);
			trans[n][i] = T0;
			reach[T1->st] = 1;
			imed(T0, T1->st, n, i);
			for (T1 = T1->nxt; T1; T1 = T1->nxt)
			{
#if 0
			printf("\t\tpull %d (%d) to %d\n",
				T1->st, T1->forw, i);
#endif
		/*		srcln[i] = srcln[T1->st];  gh: not useful */
				if (!trans[n][T1->st]) continue;
				T0->nxt = cpytr(trans[n][T1->st]);
				T0 = T0->nxt;
				reach[T1->st] = 1;
				imed(T0, T1->st, n, i);
	}	}	}
	if (state_tables >= 2)
	{	printf("STEP 3 %s\n", 
			procname[n]);
		for (i = 1; i < m; i++)
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			crack(n, i, T0, srcln);
		return;
	}
#ifdef HAS_UNLESS
	for (i = 1; i < m; i++)
	{	if (!trans[n][i]) continue;
		/* check for each state i if an
		 * escape to some state p is defined
		 * if so, copy and mark p's transitions
		 * and prepend them to the transition-
		 * list of state i
		 */
	 if (!like_java) /* the default */
	 {	for (T0 = trans[n][i]; T0; T0 = T0->nxt)
		for (k = HAS_UNLESS-1; k >= 0; k--)
		{	if (p = T0->escp[k])
			for (T1 = trans[n][p]; T1; T1 = T1->nxt)
			{	if (isthere(trans[n][i], T1->t_id))
					continue;
				T2 = cpytr(T1);
				T2->e_trans = p;
				T2->nxt = trans[n][i];
				trans[n][i] = T2;
		}	}
	 } else /* outermost unless checked first */
	 {	T4 = T3 = (Trans *) 0;
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
		for (k = HAS_UNLESS-1; k >= 0; k--)
		{	if (p = T0->escp[k])
			for (T1 = trans[n][p]; T1; T1 = T1->nxt)
			{	if (isthere(trans[n][i], T1->t_id))
					continue;
				T2 = cpytr(T1);
				T2->nxt = (Trans *) 0;
				T2->e_trans = p;
				if (T3)	T3->nxt = T2;
				else	T4 = T2;
				T3 = T2;
		}	}
		if (T4)
		{	T3->nxt = trans[n][i];
			trans[n][i] = T4;
		}
	 }
	}
#endif
#ifndef NOREDUCE
	for (i = 1; i < m; i++)
	{	if (a_cycles)
		{ /* moves through these states are visible */
	#if PROG_LAB>0 && defined(HAS_NP)
			if (progstate[n][i])
				goto degrade;
			for (T1 = trans[n][i]; T1; T1 = T1->nxt)
				if (progstate[n][T1->st])
					goto degrade;
	#endif
			if (accpstate[n][i] || visstate[n][i])
				goto degrade;
			for (T1 = trans[n][i]; T1; T1 = T1->nxt)
				if (accpstate[n][T1->st])
					goto degrade;
		}
		T1 = trans[n][i];
		if (!T1) continue;
		g = mark_safety(T1);	/* V3.3.1 */
		if (g < 0) goto degrade; /* global */
		/* check if mixing of guards preserves reduction */
		if (T1->nxt)
		{	k = 0;
			for (T0 = T1; T0; T0 = T0->nxt)
			{	if (!(T0->atom&8))
					goto degrade;
				for (aa = 0; aa < 2; aa++)
				{	j = srinc_set(T0->tpe[aa]);
					if (j >= GLOBAL && j != ALPHA_F)
						goto degrade;
					if (T0->tpe[aa]
					&&  T0->tpe[aa]
					!=  T1->tpe[0])
						k = 1;
			}	}
			/* g = 0;	V3.3.1 */
			if (k)	/* non-uniform selection */
			for (T0 = T1; T0; T0 = T0->nxt)
			for (aa = 0; aa < 2; aa++)
			{	j = srinc_set(T0->tpe[aa]);
				if (j != LOCAL)
				{	k = srunc(T0->tpe[aa], j);
					for (h = 0; h < 6; h++)
						if (T1->qu[h] == k
						&&  T1->ty[h] == j)
							break;
					if (h >= 6)
					{	T1->qu[g%6] = k;
						T1->ty[g%6] = j;
						g++;
			}	}	}
			if (g > 6)
			{	T1->qu[0] = 0;	/* turn it off */
				printf("pan: warning, line %d, ",
					srcln[i]);
			 	printf("too many stmnt types (%d)",
					g);
			  	printf(" in selection\n");
			  goto degrade;
			}
		}
		/* mark all options global if >=1 is global */
		for (T1 = trans[n][i]; T1; T1 = T1->nxt)
			if (!(T1->atom&8)) break;
		if (T1)
degrade:	for (T1 = trans[n][i]; T1; T1 = T1->nxt)
			T1->atom &= ~8;	/* mark as unsafe */
		/* can only mix 'r's or 's's if on same chan */
		/* and not mixed with other local operations */
		T1 = trans[n][i];
		if (!T1 || T1->qu[0]) continue;
		j = T1->tpe[0];
		if (T1->nxt && T1->atom&8)
		{ if (j == 5*DELTA)
		  {	printf("warning: line %d ", srcln[i]);
			printf("mixed condition ");
			printf("(defeats reduction)\n");
			goto degrade;
		  }
		  for (T0 = T1; T0; T0 = T0->nxt)
		  for (aa = 0; aa < 2; aa++)
		  if  (T0->tpe[aa] && T0->tpe[aa] != j)
		  {	printf("warning: line %d ", srcln[i]);
			printf("[%d-%d] mixed %stion ",
				T0->tpe[aa], j, 
				(j==5*DELTA)?"condi":"selec");
			printf("(defeats reduction)\n");
			printf("	'%s' <-> '%s'\n",
				T1->tp, T0->tp);
			goto degrade;
		} }
	}
#endif
	for (i = 1; i < m; i++)
	{	T2 = trans[n][i];
		if (!T2
		||  T2->nxt
		||  strncmp(T2->tp, ".(goto)", 7)
		||  !stopstate[n][i])
			continue;
		stopstate[n][T2->st] = 1;
	}
	if (state_tables && !verbose)
	{	if (dodot)
		{	char buf[256], *q = buf, *p = procname[n];
			while (*p != '\0')
			{	if (*p != ':')
				{	*q++ = *p;
				}
				p++;
			}
			*q = '\0';
			printf("digraph ");
			switch (Btypes[n]) {
			case I_PROC:  printf("init {\n"); break;
			case N_CLAIM: printf("claim_%s {\n", buf); break;
			case E_TRACE: printf("notrace {\n"); break;
			case N_TRACE: printf("trace {\n"); break;
			default:      printf("p_%s {\n", buf); break;
			}
			printf("size=\"8,10\";\n");
			printf("  GT [shape=box,style=dotted,label=\"%s\"];\n", buf);
			printf("  GT -> S%d;\n", is);
		} else
		{	switch (Btypes[n]) {
			case I_PROC:  printf("init\n"); break;
			case N_CLAIM: printf("claim %s\n", procname[n]); break;
			case E_TRACE: printf("notrace assertion\n"); break;
			case N_TRACE: printf("trace assertion\n"); break;
			default:      printf("proctype %s\n", procname[n]); break;
		}	}
		for (i = 1; i < m; i++)
		{	reach[i] = 1;
		}
		tagtable(n, m, is, srcln, reach);
		if (dodot) printf("}\n");
	} else
	for (i = 1; i < m; i++)
	{	int nrelse;
		if (Btypes[n] != N_CLAIM)
		{	for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			{	if (T0->st == i
				&& strcmp(T0->tp, "(1)") == 0)
				{	printf("error: proctype '%s' ",
						procname[n]);
		  			printf("line %d, state %d: has un",
						srcln[i], i);
					printf("conditional self-loop\n");
					pan_exit(1);
		}	}	}
		nrelse = 0;
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
		{	if (strcmp(T0->tp, "else") == 0)
				nrelse++;
		}
		if (nrelse > 1)
		{	printf("error: proctype '%s' state",
				procname[n]);
		  	printf(" %d, inherits %d", i, nrelse);
		  	printf(" 'else' stmnts\n");
			pan_exit(1);
	}	}
#if !defined(LOOPSTATE) && !defined(BFS_PAR)
	if (state_tables)
#endif
	do_dfs(n, m, is, srcln, reach, lpstate);

	if (!t_reverse)
	{	return;
	}
	/* process n, with m states, is=initial state -- reverse list */
	if (!state_tables && Btypes[n] != N_CLAIM)
	{	for (i = 1; i < m; i++)
		{	Trans *Tx = (Trans *) 0; /* list of escapes */
			Trans *Ty = (Trans *) 0; /* its tail element */
			T1 = (Trans *) 0; /* reversed list */
			T2 = (Trans *) 0; /* its tail */
			T3 = (Trans *) 0; /* remembers possible 'else' */

			/* find unless-escapes, they should go first */
			T4 = T5 = T0 = trans[n][i];
	#ifdef HAS_UNLESS
			while (T4 && T4->e_trans) /* escapes are first in orig list */
			{	T5 = T4;	  /* remember predecessor */
				T4 = T4->nxt;
			}
	#endif
			/* T4 points to first non-escape, T5 to its parent, T0 to original list */
			if (T4 != T0)		 /* there was at least one escape */
			{	T3 = T5->nxt;		 /* start of non-escapes */
				T5->nxt = (Trans *) 0;	 /* separate */
				Tx = T0;		 /* start of the escapes */
				Ty = T5;		 /* its tail */
				T0 = T3;		 /* the rest, to be reversed */
			}
			/* T0 points to first non-escape, Tx to the list of escapes, Ty to its tail */

			/* first tail-add non-escape transitions, reversed */
			T3 = (Trans *) 0;
			for (T5 = T0; T5; T5 = T4)
			{	T4 = T5->nxt;
	#ifdef HAS_UNLESS
				if (T5->e_trans)
				{	printf("error: cannot happen!\n");
					continue;
				}
	#endif
				if (strcmp(T5->tp, "else") == 0)
				{	T3 = T5;
					T5->nxt = (Trans *) 0;
				} else
				{	T5->nxt = T1;
					if (!T1) { T2 = T5; }
					T1 = T5;
			}	}
			/* T3 points to a possible else, which is removed from the list */
			/* T1 points to the reversed list so far (without escapes) */
			/* T2 points to the tail element -- where the else should go */
			if (T2 && T3)
			{	T2->nxt = T3;	/* add else */
			} else
			{	if (T3) /* there was an else, but there's no tail */
				{	if (!T1)	/* and no reversed list */
					{	T1 = T3; /* odd, but possible */
					} else		/* even stranger */
					{	T1->nxt = T3;
			}	}	}

			/* add in the escapes, to that they appear at the front */
			if (Tx && Ty) { Ty->nxt = T1; T1 = Tx; }

			trans[n][i] = T1;
			/* reversed, with escapes first and else last */
	}	}
	if (state_tables && verbose)
	{	printf("FINAL proctype %s\n", 
			procname[n]);
		for (i = 1; i < m; i++)
		for (T0 = trans[n][i]; T0; T0 = T0->nxt)
			crack(n, i, T0, srcln);
	}
}
void
imed(Trans *T, int v, int n, int j)	/* set intermediate state */
{	progstate[n][T->st] |= progstate[n][v];
	accpstate[n][T->st] |= accpstate[n][v];
	stopstate[n][T->st] |= stopstate[n][v];
	mapstate[n][j] = T->st;
}
void
tagtable(int n, int m, int is, short srcln[], uchar reach[])
{	Trans *z;

	if (is >= m || !trans[n][is]
	||  is <= 0 || reach[is] == 0)
		return;
	reach[is] = 0;
	if (state_tables)
	for (z = trans[n][is]; z; z = z->nxt)
	{	if (dodot)
			dot_crack(n, is, z);
		else
			crack(n, is, z, srcln);
	}

	for (z = trans[n][is]; z; z = z->nxt)
	{
#ifdef HAS_UNLESS
		int i, j;
#endif
		tagtable(n, m, z->st, srcln, reach);
#ifdef HAS_UNLESS
		for (i = 0; i < HAS_UNLESS; i++)
		{	j = trans[n][is]->escp[i];
			if (!j) break;
			tagtable(n, m, j, srcln, reach);
		}
#endif
	}
}

extern Trans *t_id_lkup[];

void
dfs_table(int n, int m, int is, short srcln[], uchar reach[], uchar lpstate[])
{	Trans *z;

	if (is >= m || is <= 0 || !trans[n][is])
		return;
	if ((reach[is] & (4|8|16)) != 0)
	{	if ((reach[is] & (8|16)) == 16)	/* on stack, not yet recorded */
		{	lpstate[is] = 1;
			reach[is] |= 8; /* recorded */
			if (state_tables && verbose)
			{	printf("state %d line %d is a loopstate\n", is, srcln[is]);
		}	}
		return;
	}
	reach[is] |= (4|16);	/* visited | onstack */
	for (z = trans[n][is]; z; z = z->nxt)
	{	t_id_lkup[z->t_id] = z;
#ifdef HAS_UNLESS
		int i, j;
#endif
		dfs_table(n, m, z->st, srcln, reach, lpstate);
#ifdef HAS_UNLESS
		for (i = 0; i < HAS_UNLESS; i++)
		{	j = trans[n][is]->escp[i];
			if (!j) break;
			dfs_table(n, m, j, srcln, reach, lpstate);
		}
#endif
	}
	reach[is] &= ~16; /* no longer on stack */
}
void
do_dfs(int n, int m, int is, short srcln[], uchar reach[], uchar lpstate[])
{	int i;
	dfs_table(n, m, is, srcln, reach, lpstate);
	for (i = 0; i < m; i++)
		reach[i] &= ~(4|8|16);
}
void
crack(int n, int j, Trans *z, short srcln[])
{	int i;

	if (!z) return;
	printf("	state %3d -(tr %3d)-> state %3d  ",
		j, z->forw, z->st);
	printf("[id %3d tp %3d", z->t_id, z->tpe[0]);
	if (z->tpe[1]) printf(",%d", z->tpe[1]);
#ifdef HAS_UNLESS
	if (z->e_trans)
		printf(" org %3d", z->e_trans);
	else if (state_tables >= 2)
	for (i = 0; i < HAS_UNLESS; i++)
	{	if (!z->escp[i]) break;
		printf(" esc %d", z->escp[i]);
	}
#endif
	printf("]");
	printf(" [%s%s%s%s%s] %s:%d => ",
		z->atom&6?"A":z->atom&32?"D":"-",
		accpstate[n][j]?"a" :"-",
		stopstate[n][j]?"e" : "-",
		progstate[n][j]?"p" : "-",
		z->atom & 8 ?"L":"G",
		PanSource, srcln[j]);
	for (i = 0; z->tp[i]; i++)
		if (z->tp[i] == '\n')
			printf("\\n");
		else
			putchar(z->tp[i]);
	if (verbose && z->qu[0])
	{	printf("\t[");
		for (i = 0; i < 6; i++)
			if (z->qu[i])
				printf("(%d,%d)",
				z->qu[i], z->ty[i]);
		printf("]");
	}
	printf("\n");
	fflush(stdout);
}
/* spin -a m.pml; cc -o pan pan.c; ./pan -D | dot -Tps > foo.ps; ps2pdf foo.ps */
void
dot_crack(int n, int j, Trans *z)
{	int i;

	if (!z) return;
	printf("	S%d -> S%d  [color=black", j, z->st);

	if (z->atom&6) printf(",style=dashed");
	else if (z->atom&32) printf(",style=dotted");
	else if (z->atom&8) printf(",style=solid");
	else printf(",style=bold");

	printf(",label=\"");
	for (i = 0; z->tp[i]; i++)
	{	if (z->tp[i] == '\\'
		&&  z->tp[i+1] == 'n')
		{	i++; printf(" ");
		} else
		{	putchar(z->tp[i]);
	}	}
	printf("\"];\n");
	if (accpstate[n][j]) printf("  S%d [color=red,style=bold];\n", j);
	else if (progstate[n][j]) printf("  S%d [color=green,style=bold];\n", j);
	if (stopstate[n][j]) printf("  S%d [color=blue,style=bold,shape=box];\n", j);
}

#ifdef VAR_RANGES
#define BYTESIZE	32	/* 2^8 : 2^3 = 256:8 = 32 */

typedef struct Vr_Ptr {
	char	*nm;
	uchar	vals[BYTESIZE];
	struct Vr_Ptr *nxt;
} Vr_Ptr;
Vr_Ptr *ranges = (Vr_Ptr *) 0;

void
logval(char *s, int v)
{	Vr_Ptr *tmp;

	if (v<0 || v > 255) return;
	for (tmp = ranges; tmp; tmp = tmp->nxt)
		if (!strcmp(tmp->nm, s))
			goto found;
	tmp = (Vr_Ptr *) emalloc(sizeof(Vr_Ptr));
	tmp->nxt = ranges;
	ranges = tmp;
	tmp->nm = s;
found:
	tmp->vals[(v)/8] |= 1<<((v)%8);
}

void
dumpval(uchar X[], int range)
{	int w, x, i, j = -1;

	for (w = i = 0; w < range; w++)
	for (x = 0; x < 8; x++, i++)
	{
from:		if ((X[w] & (1<<x)))
		{	printf("%d", i);
			j = i;
			goto upto;
	}	}
	return;
	for (w = 0; w < range; w++)
	for (x = 0; x < 8; x++, i++)
	{
upto:		if (!(X[w] & (1<<x)))
		{	if (i-1 == j)
				printf(", ");
			else
				printf("-%d, ", i-1);
			goto from;
	}	}
	if (j >= 0 && j != 255)
		printf("-255");
}

void
dumpranges(void)
{	Vr_Ptr *tmp;
	printf("\nValues assigned within ");
	printf("interval [0..255]:\n");
	for (tmp = ranges; tmp; tmp = tmp->nxt)
	{	printf("\t%s\t: ", tmp->nm);
		dumpval(tmp->vals, BYTESIZE);
		printf("\n");
	}
}
#endif
