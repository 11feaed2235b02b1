# fish completion for quilmark: its options and command letters.

# Whether the command line so far is quilmark --add: every word after it is a line of the message.
function __quilmark_adds
    set -l words (commandline -opc)
    test (count $words) -ge 2; and test "$words[2]" = --add
end

# Whether no word follows quilmark yet: --add stands first.
function __quilmark_first
    test (count (commandline -opc)) -eq 1
end

complete -c quilmark -f
complete -c quilmark -n __quilmark_first -l add -d 'Add a message of one to three lines without the form'
complete -c quilmark -n 'not __quilmark_adds' -l list -d 'Write every pending message'
complete -c quilmark -n 'not __quilmark_adds' -l count -d 'Write the number of pending messages'
complete -c quilmark -n 'not __quilmark_adds' -s q -l quiet -d 'Show nothing when no message is pending'
complete -c quilmark -n 'not __quilmark_adds' -s h -l help -d 'Show the usage text'
complete -c quilmark -n 'not __quilmark_adds' -s V -l version -d 'Show the version'
complete -c quilmark -n 'not __quilmark_adds' -a N -d 'Type a new message on the entry form'
complete -c quilmark -n 'not __quilmark_adds' -a S -d 'Open the setup menu'
complete -c quilmark -n 'not __quilmark_adds' -a P -d 'Print the pending message'
complete -c quilmark -n 'not __quilmark_adds' -a V -d 'Show the version screen'
