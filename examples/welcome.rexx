/* welcome.rexx: a welcome screen written in UTF-8: a box sized to the
 * caller's screen, a countdown that any key cuts short, and a name field.
 *
 *   regina examples/welcome.rexx          this terminal
 *   regina examples/welcome.rexx 3        a caller on the open handle 3
 *
 * The file is saved as UTF-8; RXCHARSET('UTF8') has the library draw each
 * character as its code page 437 byte and answer typed text in UTF-8.
 */
parse arg handle .

names = 'RXMODE RXCHARSET RXSCREEN RXWAITKEY RXBOX RXGOTO RXPUTCHARS',
        'RXGETCHARS KAVROINIT'
do i = 1 to words(names)
  if RxFuncAdd(word(names, i), 'KAVRO', word(names, i)) \= 0 then do
    say 'welcome: the KAVRO library was not found'
    exit 2
  end
end
if handle \= '' then
  if RXMODE('REMOTE', handle) \= 'OK' then exit 2
call RXCHARSET 'UTF8'
call KAVROINIT
signal on syntax name gone
signal on halt name stopped

/* Rows and columns are written with two digits at most: a box within
 * 99 by 99, centred on the screen. */
parse value RXSCREEN() with cols rows
width = min(cols, 99) - 2
if width > 50 then width = 50
height = 9
top = max(1, (min(rows, 99) - height) % 2 + 1)
side = max(1, (min(cols, 99) - width) % 2 + 1)

call RXPUTCHARS CLS || WHITE || ON_BLUE
call RXBOX top, side, top + height - 1, side + width - 1, 'FILL'
call centre 2, '☺ Bienvenue au Café ☺'
call centre 3, 'Écran' cols 'x' rows '─ Größe ok'
seconds = 10
do while seconds > 0
  call centre 5, 'Entrée dans' right(seconds, 2) 's, une touche: maintenant'
  key = RXWAITKEY(1000)
  if key \== 'TIMEOUT' then leave
  seconds = seconds - 1
end
if key == 'ESCAPE' then call bye 'À bientôt !'

call centre 7, 'Nom:' copies(' ', 20)
name = strip(RXGETCHARS(top + 6, side + (width - 25) % 2 + 5, 20, 'Zoë'))
if lastkey = 'ESCAPE' then call bye 'À bientôt !'
call bye 'Bonjour,' name '♥'

/* Writes text centred on row r of the box, counting characters: REXX's
 * length() counts the bytes of UTF-8. */
centre: procedure expose top side width
  parse arg r, text
  call RXGOTO top + r - 1, side + (width - chars(text)) % 2
  call RXPUTCHARS text
  return

chars: procedure
  parse arg s
  n = 0
  do i = 1 to length(s)
    if bitand(substr(s, i, 1), 'C0'x) \== '80'x then n = n + 1
  end
  return n

bye:
  call RXPUTCHARS RESET || CLS || HOME || arg(1) || '0D0A'x
  exit 0

/* The caller hung up (USER GONE), or an error. */
gone:
  if lastkey = 'USER GONE' then exit 0
  say 'welcome: error' rc 'in line' sigl':' errortext(rc)
  exit 1

stopped:
  call RXPUTCHARS RESET || CLS
  exit 3
