; 32 words in four records: a run long enough to be cut short by a signal part-way.
	list	p=16f84, r=dec
	org	0x000
n = 0
	while n < 32
	retlw	n
n += 1
	endw
	end
