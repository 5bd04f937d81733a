/* keys.rexx: prints the name that KAVRO gives each key, one per line.
 *
 *   regina examples/keys.rexx          keys of this terminal (and the mouse)
 *   regina examples/keys.rexx 3        keys of a caller on the open handle 3
 *
 * ESCAPE ends it, and so does a caller who hangs up ("USER GONE").
 */
parse arg handle .

names = 'RXMODE RXGETCHAR RXMOUSE'
do i = 1 to words(names)
  if RxFuncAdd(word(names, i), 'KAVRO', word(names, i)) \= 0 then do
    say 'keys: the KAVRO library was not found'
    exit 2
  end
end

local = (handle = '')
if local then call RXMOUSE 'ON'
else call RXMODE 'REMOTE', handle

signal on syntax name failed
signal on halt name stopped

do forever
  key = RXGETCHAR()
  select
    when key == '' then say '(empty name)'
    when length(key) = 1 then say 'character' c2d(key)
    when left(key, 7) = 'BUTTON_' then say key 'at row' mouse_x 'column' mouse_y
    otherwise say key
  end
  if key = 'ESCAPE' then leave
end
call done
exit 0

done:
  if local then call RXMOUSE 'OFF'
  return

/* A caller who hangs up makes RXGETCHAR fail (REXX error 40) with LASTKEY
 * set to USER GONE. */
failed:
  call done
  if lastkey = 'USER GONE' then do
    say 'USER GONE'
    exit 0
  end
  say 'keys: error' rc 'in line' sigl':' errortext(rc)
  exit 1

/* Ctrl+C, kill or a hang-up signal: the key wait answered ESCAPE first. */
stopped:
  call done
  say 'HALT'
  exit 0
