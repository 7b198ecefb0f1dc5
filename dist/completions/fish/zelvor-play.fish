# fish completion for zelvor-play: its options, the ALSA devices, the
# bundle and track numbers.

# True while the bundle has not been given yet.
function __zelvor_play_wants_bundle
    set -l words (commandline -opc)
    set -l skip 0
    for word in $words[2..-1]
        if test $skip -eq 1
            set skip 0
        else if contains -- $word -D --device --start --gain
            set skip 1
        else if not string match -q -- '-*' $word
            return 1
        end
    end
    return 0
end

complete -c zelvor-play -f
complete -c zelvor-play -s h -l help -d 'Print help and keys and exit'
complete -c zelvor-play -l version -d 'Print the version and exit'
complete -c zelvor-play -l list-devices -d 'List the ALSA devices that can play'
complete -c zelvor-play -l shuffle -d 'Play the tracks in a random order, a new one each round'
complete -c zelvor-play -l resume -d 'Go on from where the last run on this bundle stopped'
complete -c zelvor-play -l repeat -d 'Start again after the last track'
complete -c zelvor-play -l start -x -d 'Begin the first track at this time'
complete -c zelvor-play -l gain -x -a 'album track off' -d 'Loudness matching'
complete -c zelvor-play -s D -l device -x -a '(zelvor-play --list-devices 2>/dev/null | string match -v " *")' -d 'ALSA device'
complete -c zelvor-play -s q -l quiet -d 'No status line'
complete -c zelvor-play -n __zelvor_play_wants_bundle -F -d 'music bundle'
complete -c zelvor-play -n 'not __zelvor_play_wants_bundle' -a 'all (seq 0 61)' -d track
