/* A first look at the library on the local terminal. */
call RxFuncAdd 'RXMODE', 'KAVRO', 'RXMODE'
call RxFuncAdd 'RXGOTO', 'KAVRO', 'RXGOTO'
call RxFuncAdd 'RXPUTCHARS', 'KAVRO', 'RXPUTCHARS'

call RXMODE 'LOCAL'
call RXPUTCHARS '1b'x'[2J'
call RXGOTO 3, 10
call RXPUTCHARS '1b'x'[1;33mkavro'||'1b'x'[0m: ANSI terminal functions for REXX'
call RXGOTO 5, 10
call RXPUTCHARS 'The cursor was placed with RXGOTO, the text written with RXPUTCHARS.'
call RXGOTO 7, 1
exit 0
