/* door.rexx: a small BBS door that shows KAVRO's drawing, key, menu and
 * mouse functions.
 *
 *   regina door.rexx                 the local console (keys and mouse)
 *   regina door.rexx 4               a remote caller on the open handle 4
 *   regina door.rexx 4 MIXED         the caller, with a copy on the console
 *   regina door.rexx MIXED 4         the same
 *
 * The screen is an 80 by 25 ANSI terminal; a UTF-8 console is served in
 * UTF-8, a remote caller in code page 437.
 */
parse arg handle how .
if translate(handle) = 'MIXED' then parse arg how handle .

names = 'RXLINE RXVMENU RXGOTO KAVROINIT RXGETCHARS RXBOX',
        'RXGETCHAR RXMOUSE RXPUTCHARS RXLINETYPE RXHMENU RXMODE',
        'RXSCREEN RXWAITKEY RXCHARSET'
do i = 1 to words(names)
  call RxFuncAdd word(names, i), 'KAVRO', word(names, i)
end

local = (handle = '')
if \local then do
  mode = 'REMOTE'
  if translate(how) = 'MIXED' then mode = 'MIXED'
  if RXMODE(mode, handle) \= 'OK' then do
    say 'door: cannot use port handle' handle
    exit 2
  end
end

/* Every way out leaves a clean screen: a caller who hangs up makes the
 * waiting function fail with LASTKEY set to USER GONE, which arrives here as
 * a syntax condition, as does an error; Ctrl+C, a hang-up of the console and
 * kill arrive as HALT. */
signal on syntax name failed
signal on halt name halted

call KAVROINIT
mouse = 0
if local then do
  call RXMOUSE 'ON'
  mouse = 1
end
name = 'Guest'
items = 'Files Name Keys Quit'

call frame
do forever
  choice = RXHMENU(5, 1, 'Files', 'Name', 'Keys', 'Quit')
  if lastkey = 'ESCAPE' | lastkey = 'BUTTON_2' | choice = 'Quit' then leave
  call markchoice choice
  select
    when choice = 'Files' then call files
    when choice = 'Name' then call askname
    when choice = 'Keys' then call keys
  end
end
call goodbye 'Goodbye,' name || '.'
exit 0

/* The title box, a rule with marks every ten columns, and the help line. */
frame:
  call RXPUTCHARS RESET || CLS || HOME
  call RXLINETYPE 'D', 'D'
  call RXBOX 1, 1, 3, 80, 'FILL'
  call RXGOTO 2, 25
  call RXPUTCHARS INTENSE || YELLOW || 'Welcome to the KAVRO demo door' || RESET
  call RXLINETYPE 'S', 'D'
  call RXLINE 4, 1, 4, 80, 10
  call RXLINETYPE 'S', 'S'
  call RXLINE 6, 60, 21, 60, 5
  call RXGOTO 7, 63
  if local then call RXPUTCHARS GREEN || 'Local console' || RESET
  else call RXPUTCHARS GREEN || 'Remote caller' || RESET
  call status 'Hello,' name || '.  LEFT/RIGHT and ENTER choose; ESC leaves.'
  return

/* Keeps the bar on the item last chosen while its part of the door runs:
 * the items stand 4 columns apart, the first in column 5, and the highlight
 * starts one column before the item (where ON_BLUE moves the cursor). */
markchoice:
  parse arg chosen
  col = 5
  do i = 1 to wordpos(chosen, items) - 1
    col = col + length(word(items, i)) + 4
  end
  call RXGOTO 5, col
  call RXPUTCHARS ON_BLUE || INVERSE || ' ' || chosen || ' ' || RESET
  return

/* One line of text at the bottom of the screen, on blue. */
status:
  parse arg text
  call RXGOTO 23, 1
  call RXPUTCHARS RESET || WHITE || ' ' || ON_BLUE || left(text, 79)
  call RXPUTCHARS RESET
  return

files:
  item = RXVMENU(7, 5, 'README.TXT', 'GAMES.ZIP', 'TOOLS.ZIP', 'Back')
  if lastkey = 'ESCAPE' | lastkey = 'BUTTON_2' | item = 'Back' then
    call status 'No file chosen.'
  else
    call status 'You chose' item '(' || lastkey || ').'
  return

askname:
  call RXBOX 8, 5, 10, 38, 'FILL'
  call RXGOTO 9, 7
  call RXPUTCHARS 'Name:'
  typed = strip(RXGETCHARS(9, 13, 24))
  if lastkey = 'ENTER' & typed \= '' then name = typed
  call RXPUTCHARS RESET
  call clearrows 8, 10
  call status 'Hello,' name || '.'
  return

/* Shows the name of each key until ESCAPE; clicks show their position. */
keys:
  call status 'Press keys (ESC ends); with a mouse, click anywhere.'
  do forever
    key = RXGETCHAR()
    if key = 'ESCAPE' then leave
    call RXGOTO 12, 5
    shown = key
    if length(key) = 1 then shown = 'character' c2d(key)
    if left(key, 7) = 'BUTTON_' then shown = key 'at row' mouse_x', column' mouse_y
    call RXPUTCHARS CYAN || left(shown, 40) || RESET
  end
  call clearrows 12, 12
  call status 'Hello,' name || '.'
  return

clearrows:
  parse arg first, last
  do r = first to last
    call RXGOTO r, 1
    call RXPUTCHARS RESET || copies(' ', 58)
  end
  return

/* Mouse off, colours reset, the screen cleared, and a last line. Writing
 * to a caller who has gone fails quietly. */
goodbye:
  parse arg last
  if mouse then call RXMOUSE 'OFF'
  call RXPUTCHARS RESET || CLS || HOME || last || '0d0a'x
  return

failed:
  if lastkey = 'USER GONE' then do
    call goodbye 'The caller has gone.'
    exit 0
  end
  problem = 'door: error' rc 'in line' sigl':' errortext(rc)
  signal off syntax
  call goodbye problem
  exit 1

halted:
  signal off halt
  signal off syntax
  call goodbye 'Interrupted.'
  exit 3
