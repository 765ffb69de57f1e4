#!/usr/bin/env bash
# loudara-cli as a script would use it: exit statuses, one-line reasons, files written.
#   cli_test.sh PATH_TO_LOUDARA_CLI
set -u
source "$(dirname "$0")/interrupt_on_progress.sh"
source "$(dirname "$0")/wav_bytes.sh"
cli="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
# Every run's temporary files go here, and its own files (if it kept any) under data/ and config/.
mkdir "$work/tmp"
export TMPDIR="$work/tmp" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"

check() {  # check NAME EXPECTED_STATUS EXPECTED_STDERR_TEXT -- command...
    local name="$1" want="$2" text="$3"
    shift 4
    "$@" >"$work/stdout" 2>"$work/stderr"
    local got=$?
    if [ "$got" -ne "$want" ] || ! grep -q -- "$text" "$work/stderr" "$work/stdout"; then
        echo "FAIL $name: status $got (want $want), output:"
        cat "$work/stdout" "$work/stderr"
        failures=$((failures + 1))
    fi
}

# A 3-second 44.1 kHz stereo WAV of noise: the 44-byte header, then the samples.
data=$((3 * 44100 * 4))
{
    printf 'RIFF'; le32 $((data + 36)); printf 'WAVEfmt '; le32 16
    printf '\x01\x00\x02\x00'; le32 44100; le32 $((44100 * 4)); printf '\x04\x00\x10\x00'
    printf 'data'; le32 "$data"
    head -c "$data" /dev/urandom
} >"$work/song.wav"

check "probe" 0 "Ok	44100	2	$data	00:03" -- "$cli" probe "$work/song.wav"
check "probe of a non-WAV file" 1 "Unreadable" -- "$cli" probe "$0"
# Other kinds are described, with their encoding; more than two channels are refused.
wave 2 96000 24 2 >"$work/hires.wav"
check "probe of 24-bit" 0 "hires.wav	WAV	Ok	96000	2	768000	00:02	24-bit PCM" -- "$cli" probe "$work/hires.wav"
wave 6 44100 16 1 >"$work/six.wav"
check "probe of 6 channels" 1 "six.wav	WAV	Unsupported	44100	6	$work/six.wav: 16-bit PCM, 6 channels at 44100 Hz: Loudara takes mono or stereo" -- "$cli" probe "$work/six.wav"
check "process" 0 "wrote" -- "$cli" process "$work/song.wav" "$work/out.mp3.wav" --preset 343 --set 'driveDb[2]=18' --set preEmphasis=0
[ "$(stat -c %s "$work/out.mp3.wav")" -eq "$(stat -c %s "$work/song.wav")" ] || { echo "FAIL output size"; failures=$((failures + 1)); }
check "unknown parameter" 2 "unknown parameter 'nosuch'$" -- "$cli" process "$work/song.wav" "$work/x.wav" --set nosuch=1
check "mistyped parameter" 2 "unknown parameter 'drive'; did you mean driveDb\[0..5\]?" -- "$cli" process "$work/song.wav" "$work/x.wav" --set drive=1
check "mistyped option" 2 "unknown option '--forse'; did you mean --force?" -- "$cli" process "$work/song.wav" "$work/x.wav" --forse
check "mistyped option of onair" 2 "did you mean --status-file?" -- "$cli" onair --status-fiel x
# ON-AIR's options are refused before any sound system starts: a password in the address, a
# stream without one, a password file others may read, an event program that is not there, an
# unclosed quote in an options text; quoted values in it keep their blanks.
check "password in the address" 2 "leave it out of the address and give it with --icecast-password-file FILE" -- \
    "$cli" onair --icecast icecast://source:secret@localhost:8000/live.mp3
check "https address" 2 "https:// is not supported" -- "$cli" onair --icecast https://localhost:8000/live.mp3
check "no password" 2 "the stream needs the server's source password" -- \
    env -u LOUDARA_ICECAST_PASSWORD "$cli" onair --icecast http://localhost:8000/live.mp3
printf 'secret\n' >"$work/password"
chmod 640 "$work/password"
check "password file others may read" 1 "(mode 0640); make it its owner's alone: chmod 600" -- \
    "$cli" onair --icecast http://localhost:8000/live.mp3 --icecast-password-file "$work/password"
check "password file without a stream" 2 "go with --icecast" -- "$cli" onair --icecast-password-file "$work/password"
check "missing event program" 2 "--on-silence: no program no-such-loudara-program on the PATH" -- \
    "$cli" onair --on-silence "no-such-loudara-program --now"
check "silence threshold" 2 "--silence-threshold needs a level from -100 to -1 dBFS" -- "$cli" onair --silence-threshold 0
check "missing fallback" 1 "--silence-fallback: $work/none.m3u is not a file" -- "$cli" onair --silence-fallback "$work/none.m3u"
check "options text" 2 "--bitrate, --stream-name, --stream-description and --icecast-password-file go with --icecast" -- \
    "$cli" onair --options "--stream-name 'Loudara FM' --stream-description \"a b\" --silence-seconds=5"
check "options text with an open quote" 2 "--options: a double quote is not closed" -- "$cli" onair --options '--stream-name "Loudara FM'
check "options text inside one" 2 "--options cannot name --options again" -- "$cli" onair --options "--options x"
# The example environment file as systemd reads it (an unquoted value keeps its quotes) and passes
# it whole: its quoted command is one option value (here refused only for naming no real program).
example="$(sed -n 's/^LOUDARA_ONAIR_OPTIONS=//p' "$(dirname "$0")/../dist/systemd/onair.env")"
check "the example environment file" 2 "--on-silence: /home/radio/bin/dead-air-mail does not exist" -- \
    "$cli" onair --options "$example"
check "mistyped command" 2 "unknown command 'prcess'; did you mean process?" -- "$cli" prcess
check "help COMMAND" 0 "^Usage: loudara-cli params save FILE" -- "$cli" help params save
check "band out of range" 2 "band index" -- "$cli" process "$work/song.wav" "$work/x.wav" --set 'driveDb[6]=1'
check "value out of range" 2 "must be 0 to 24" -- "$cli" process "$work/song.wav" "$work/x.wav" --set 'depthDb[0]=25'
check "not a number" 2 "NAME=VALUE" -- "$cli" process "$work/song.wav" "$work/x.wav" --set preEmphasis=high
check "unknown preset" 2 "unknown preset" -- "$cli" process "$work/song.wav" "$work/x.wav" --preset 7
check "missing input" 1 "cannot read $work/nothere.wav: no such file" -- "$cli" process "$work/nothere.wav" "$work/x.wav"
check "folder as input" 1 "it is a folder (a folder is processed with --output-dir" -- "$cli" process "$work" "$work/x.wav"
mkfifo "$work/pipe"
check "pipe as input" 1 "cannot read $work/pipe: not a regular file" -- "$cli" process "$work/pipe" "$work/x.wav"
check "pipe as parameter file" 1 "params: cannot read $work/pipe: not a regular file" -- "$cli" params show "$work/pipe"
check "not a song" 1 "cannot read $0 as a WAV or MP3 file" -- "$cli" process "$0" "$work/x.wav"
check "target is the song" 1 "song.s own file" -- "$cli" process "$work/song.wav" "$work/song.wav"
check "unwritable target" 1 "cannot write" -- "$cli" process "$work/song.wav" "$work/no/such/folder/x.wav"

# MP3 out and in.
check "MP3 output" 0 "wrote" -- "$cli" process "$work/song.wav" "$work/song.mp3"
[ -f "$work/song.mp3" ] && ! [ -f "$work/song.mp3.wav" ] || { echo "FAIL MP3 output name"; failures=$((failures + 1)); }
check "probe of an MP3" 0 "song.mp3	MP3	Ok	44100	2	" -- "$cli" probe "$work/song.mp3"
byte() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }
[ $(($(byte "$work/song.mp3" 2) >> 4)) -eq 9 ] || { echo "FAIL default bit rate is not 128"; failures=$((failures + 1)); }
check "bit rate 112" 0 "wrote" -- "$cli" process "$work/song.wav" "$work/b112.mp3" --format mp3 --bitrate 112
[ -f "$work/b112.mp3" ] && [ $(($(byte "$work/b112.mp3" 2) >> 4)) -eq 8 ] || { echo "FAIL --bitrate 112"; failures=$((failures + 1)); }
for rate in 100 500 0; do
    check "bit rate $rate refused with the list" 2 "32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320" -- \
        "$cli" process "$work/song.wav" "$work/b$rate.mp3" --bitrate "$rate"
    [ ! -e "$work/b$rate.mp3" ] || { echo "FAIL --bitrate $rate wrote a file"; failures=$((failures + 1)); }
done
mp3bytes="$("$cli" probe "$work/song.mp3" | cut -f6)"
check "MP3 song to WAV" 0 "wrote" -- "$cli" process "$work/song.mp3" "$work/back.wav"
check "decoded length" 0 "back.wav	WAV	Ok	44100	2	$mp3bytes	00:03" -- "$cli" probe "$work/back.wav"
check "WAV format asked for" 0 "wrote" -- "$cli" process "$work/song.mp3" "$work/fmt.wav" --format wav

# Loudness: the export's report and closing line agree with a separate measurement of the file.
check "closing line" 0 "wrote .*/loud.mp3: .* LUFS, true peak .* dBTP (decoded MP3)" -- "$cli" process "$work/song.wav" "$work/loud.mp3" --report "$work/loud.json"
"$cli" loudness --json "$work/loud.mp3" >"$work/measured.json"
figures() { grep -E '"(integratedLufs|loudnessRangeLu|truePeakDbtp)"' "$1" | tr -d ' ,'; }
[ "$(figures "$work/measured.json")" = "$(sed -n '/"afterCodec"/,/}/p' "$work/loud.json" | figures /dev/stdin)" ] ||
    { echo "FAIL report and loudness disagree"; cat "$work/loud.json" "$work/measured.json"; failures=$((failures + 1)); }
check "loudness line" 0 "loud.mp3	I -[0-9.]* LUFS	LRA [0-9.]* LU	M .*TP -[0-9.]* dBTP" -- "$cli" loudness "$work/loud.mp3"
check "loudness of an unreadable file" 1 '"error"' -- "$cli" loudness --json "$work/song.wav" "$0"
check "target" 0 "gain -[0-9.]* dB (target)" -- "$cli" process "$work/song.wav" "$work/t.wav" --loudness-target -20
check "unreachable target" 0 "(ceiling): the target is not reached" -- "$cli" process "$work/song.wav" "$work/t2.wav" --loudness-target -2 --true-peak-limit -3
check "limit without target" 2 "goes with --loudness-target" -- "$cli" process "$work/song.wav" "$work/t.wav" --true-peak-limit -2
check "target out of range" 2 "from -70 to 0" -- "$cli" process "$work/song.wav" "$work/t.wav" --loudness-target 3

# An ID3v1 tag: shown by probe, carried to the exported MP3 with the prefixes.
field30() { printf '%s' "$1"; head -c $((30 - ${#1})) /dev/zero; }
{ cat "$work/song.mp3"; printf 'TAG'; field30 Morning; field30 'The Band'; field30 'Best of'; printf '2024'; field30 comment; printf '\x0c'; } >"$work/tagged.mp3"
check "probe shows the tag" 0 "Ok	44100	2	$mp3bytes	00:03	Morning	The Band	Best of" -- "$cli" probe "$work/tagged.mp3"
check "prefixes" 0 "wrote" -- "$cli" process "$work/tagged.mp3" "$work/live.mp3" --album-prefix live_ --title-prefix 'x '
check "prefixed tag" 0 "	x Morning	The Band	live_Best of" -- "$cli" probe "$work/live.mp3"
[ "$(tail -c 31 "$work/live.mp3" | head -c 12)" = "LDR_V3.04.03" ] || { echo "FAIL tag comment"; failures=$((failures + 1)); }

# A damaged MP3 song is exported past the damage with a warning; a cut one probes with the length
# it holds; one cut inside its first frames is refused.
cp "$work/song.mp3" "$work/damaged.mp3"
yes "garbage" | head -c 3000 | dd of="$work/damaged.mp3" bs=1 seek=20000 conv=notrunc 2>/dev/null
check "damaged MP3" 0 "warning: skipped [0-9]* bytes that are not MP3 frames, from offset 20[0-4][0-9][0-9]" -- "$cli" process "$work/damaged.mp3" "$work/d.wav"
[ -f "$work/d.wav" ] || { echo "FAIL damaged MP3 not exported"; failures=$((failures + 1)); }
head -c 5000 "$work/song.mp3" >"$work/cut.mp3"
check "cut MP3" 0 "cut.mp3	MP3	Ok	44100	2	[0-9]*	00:00" -- "$cli" probe "$work/cut.mp3"
check "cut MP3 exported" 0 "wrote" -- "$cli" process "$work/cut.mp3" "$work/cut-out.wav"
head -c 300 "$work/song.mp3" >"$work/stub.mp3"
check "MP3 cut in its first frame" 1 "stub.mp3	Unreadable" -- "$cli" probe "$work/stub.mp3"

# The external encoder: an argument vector, no shell; its failures fall back to WAV.
cat >"$work/enc.sh" <<'SCRIPT'
#!/bin/sh
printf '%s\n' "$@" >"$(dirname "$0")/enc_args"
cp "$2" "$3"
SCRIPT
chmod +x "$work/enc.sh"
check "external encoder" 0 "wrote" -- "$cli" process "$work/song.wav" "$work/ext.mp3" --external-encoder "$work/enc.sh" --encoder-params '-q %1 %2 %'
[ "$(head -1 "$work/enc_args")" = "-q" ] && [ "$(wc -l <"$work/enc_args")" -eq 3 ] && [ -s "$work/ext.mp3" ] || { echo "FAIL external encoder arguments"; cat "$work/enc_args"; failures=$((failures + 1)); }
check "external encoder fails" 1 "exited with status 1.*later exports are WAV" -- "$cli" process "$work/song.wav" "$work/ext2.mp3" --external-encoder false --encoder-params '%1 %2' --quiet
[ -z "$(ls -A "$work/tmp")" ] && ! [ -e "$work/ext2.mp3" ] || { echo "FAIL files left after a failed export: $(ls -A "$work/tmp")"; failures=$((failures + 1)); }
long="$(head -c 250 /dev/zero | tr '\0' x)"
check "parameter text too long" 1 "External encoder parameter error: The parameter string is too long. (MAX LENGTH=260)" -- "$cli" process "$work/song.wav" "$work/ext3.mp3" --external-encoder "$work/enc.sh" --encoder-params "$long %1"
check "encoder options together" 2 "go together" -- "$cli" process "$work/song.wav" "$work/x.mp3" --external-encoder "$work/enc.sh"
check "unknown format" 2 "wav or mp3" -- "$cli" process "$work/song.wav" "$work/x.mp3" --format ogg
check "bit rate not a number" 2 "needs an MP3 bit rate" -- "$cli" process "$work/song.wav" "$work/x.mp3" --bitrate fast
check "prefix too long" 2 "at most 31 bytes" -- "$cli" process "$work/song.wav" "$work/x.mp3" --album-prefix 0123456789012345678901234567890123
check "peak" 0 "song.wav	" -- "$cli" peak "$work/song.wav"
# Other songs: their peak as the export finds it; a FLAC copy of a WAV song has its peak and gain.
{ head -c 44 "$work/song.wav"; head -c "$data" /dev/urandom | tr '\000-\377' '\000-\077\000-\077\000-\077\000-\077'; } >"$work/quiet.wav"
if command -v flac >/dev/null; then
    flac -s -f -o "$work/quiet.flac" "$work/quiet.wav"
    wav_peak="$("$cli" peak "$work/quiet.wav" | cut -f2-)" flac_peak="$("$cli" peak "$work/quiet.flac" | cut -f2-)"
    [ -n "$wav_peak" ] && [ "$wav_peak" = "$flac_peak" ] && [ "${wav_peak#*	}" != "1.0000" ] ||
        { echo "FAIL peak of a FLAC copy: '$flac_peak', of the WAV song: '$wav_peak'"; failures=$((failures + 1)); }
fi
check "peak of a 24-bit song" 0 "hires.wav	32767	1.0000" -- "$cli" peak "$work/hires.wav"
check "peak of six channels" 1 "six.wav: 16-bit PCM, 6 channels at 44100 Hz: Loudara takes mono or stereo" -- "$cli" peak "$work/six.wav"
check "peak of no song" 1 "cannot read .*cli_test.sh" -- "$cli" peak "$0"
# An MP3 song is decoded as the export decodes it; the dBFS and dB columns follow the level and gain.
"$cli" process "$work/quiet.wav" "$work/quiet.mp3" --no-normalize --quiet
"$cli" peak "$work/quiet.mp3" | awk -F'\t' '{ exit !(NF == 5 && $2 > 1000 && $2 < 30000 &&
    $4 == sprintf("%.2f dBFS", 20 * log($2 / 32768) / log(10)) && $5 == sprintf("%+.2f dB", 20 * log($3) / log(10))) }' ||
    { echo "FAIL peak of an MP3 song: '$("$cli" peak "$work/quiet.mp3" 2>&1)'"; failures=$((failures + 1)); }
check "unknown command" 2 "unknown command" -- "$cli" nosuch
# Parameter files and playlists.
check "params save" 0 "" -- "$cli" params save "$work/mine.ld3" --preset 343 --set 'driveDb[1]=20'
cp "$work/mine.ld3" "$work/mine.kept"
check "params save over a file" 1 "mine.ld3 exists: add --force to replace it" -- "$cli" params save "$work/mine.ld3" --preset 334
cmp -s "$work/mine.ld3" "$work/mine.kept" || { echo "FAIL params save replaced a file without --force"; failures=$((failures + 1)); }
check "params save --force" 0 "" -- "$cli" params save "$work/mine.ld3" --force --preset 343 --set 'driveDb[1]=20'
check "params save of a setting files do not hold" 0 "truePeakLimiter is not kept in parameter files" -- \
    "$cli" params save "$work/limited.ld3" --set truePeakLimiter=1
cmp -s "$work/mine.ld3" "$work/mine.kept" || { echo "FAIL params save --force of the same settings"; failures=$((failures + 1)); }
check "params show" 0 "driveDb\[1\] = 20" -- "$cli" params show "$work/mine.ld3"
check "process with a parameter file" 0 "wrote" -- "$cli" process "$work/song.wav" "$work/p.wav" --params "$work/mine.ld3"
check "not a parameter file" 1 "not a Loudara parameter file" -- "$cli" process "$work/song.wav" "$work/p2.wav" --params "$work/song.wav"
check "playlist make" 0 "" -- "$cli" playlist make "$work/list.plt" "$work/song.wav"
check "playlist show" 0 "song.wav" -- "$cli" playlist show "$work/list.plt"
[ "$(stat -c %s "$work/list.plt")" -eq 640008 ] || { echo "FAIL playlist size"; failures=$((failures + 1)); }

# Conventions: usage, version, option forms.
"$cli" >"$work/stdout" 2>"$work/stderr"
[ $? -eq 2 ] && [ ! -s "$work/stdout" ] && grep -q "^Usage: loudara-cli" "$work/stderr" || { echo "FAIL no arguments"; failures=$((failures + 1)); }
check "version" 0 "^loudara-cli [0-9]" -- "$cli" --version
for command in presets probe peak loudness process params "params show" "params save" playlist "playlist show" \
    "playlist make" devices play onair; do
    # shellcheck disable=SC2086
    check "$command -h" 0 "Usage: loudara-cli" -- "$cli" $command -h
    # shellcheck disable=SC2086
    [ "$("$cli" $command -h | tail -c 1 | od -An -c | tr -d ' ')" = '\n' ] || { echo "FAIL $command -h ends without a newline"; failures=$((failures + 1)); }
done
check "--name=value" 0 "wrote" -- "$cli" process "$work/song.wav" "$work/eq.wav" --preset=343 --set='driveDb[2]=18' --set preEmphasis=0
cmp -s "$work/eq.wav" "$work/out.mp3.wav" || { echo "FAIL --name=value differs from --name value"; failures=$((failures + 1)); }
cp "$work/song.wav" "$work/-dash.wav"
(cd "$work" && "$cli" process -q -- -dash.wav dash-out.wav >"$work/stdout" 2>"$work/stderr")
[ $? -eq 0 ] && [ -f "$work/dash-out.wav" ] && [ ! -s "$work/stderr" ] || { echo "FAIL -- and -q"; cat "$work/stderr"; failures=$((failures + 1)); }

# The output, decided before the song is touched.
mkdir "$work/into"
check "into a folder" 0 "wrote $work/into/song.wav" -- "$cli" process "$work/song.wav" "$work/into"
check "into a folder as MP3" 0 "wrote $work/into/song.mp3" -- "$cli" process "$work/song.wav" "$work/into/" --format mp3
check "unknown extension" 2 "cannot tell the output format from $work/out.ogg" -- "$cli" process "$work/song.wav" "$work/out.ogg"
check "extension against the format" 2 "the format is mp3 but OUT $work/c.wav ends in .wav" -- "$cli" process "$work/song.wav" "$work/c.wav" --format mp3
check "no extension" 2 "has no extension" -- "$cli" process "$work/song.wav" "$work/plain" --format wav
ls "$work" | grep -q "^out.ogg\|^c\.\|^plain" && { echo "FAIL a refused output was written"; failures=$((failures + 1)); }
printf 'keep' >"$work/exists.wav"
check "existing output" 1 "exists.wav exists: add --force" -- "$cli" process "$work/song.wav" "$work/exists.wav"
[ "$(cat "$work/exists.wav")" = "keep" ] || { echo "FAIL an existing file was overwritten"; failures=$((failures + 1)); }
check "existing output with --force" 0 "wrote" -- "$cli" process "$work/song.wav" "$work/exists.wav" --force
cmp -s "$work/exists.wav" "$work/into/song.wav" || { echo "FAIL --force did not replace the file"; failures=$((failures + 1)); }
# An unwritable target is reported before the input is even opened: a FIFO without a writer
# would block a read for ever.
mkfifo "$work/fifo.wav"
check "no such folder" 1 "cannot write $work/no/x.wav" -- timeout 10 "$cli" process "$work/fifo.wav" "$work/no/x.wav"
check "unwritable folder" 1 "cannot write /proc/x.wav" -- timeout 10 "$cli" process "$work/fifo.wav" /proc/x.wav
if [ "$(id -u)" -ne 0 ]; then
    mkdir "$work/ro" && chmod 555 "$work/ro"
    check "read-only folder" 1 "cannot write $work/ro/x.wav: Permission denied" -- timeout 10 "$cli" process "$work/fifo.wav" "$work/ro/x.wav"
fi

# Pipes: the same bytes as a file-to-file run, whatever sizes the stream's header announces.
"$cli" process "$work/song.wav" "$work/ref.wav" -q && "$cli" process "$work/song.wav" "$work/ref.mp3" -q ||
    { echo "FAIL reference runs"; failures=$((failures + 1)); }
setSizes() {  # setSizes FILE RIFF_SIZE DATA_SIZE: what a writer that cannot seek back leaves
    le32 "$2" | dd of="$1" bs=1 seek=4 conv=notrunc 2>/dev/null
    le32 "$3" | dd of="$1" bs=1 seek=40 conv=notrunc 2>/dev/null
}
cp "$work/song.wav" "$work/unknown.wav" && setSizes "$work/unknown.wav" 4294967295 4294967295
cp "$work/song.wav" "$work/sox.wav" && setSizes "$work/sox.wav" 2147479588 2147479552
cp "$work/song.wav" "$work/zero.wav" && setSizes "$work/zero.wav" 0 0
for stream in song unknown sox zero; do
    cat "$work/$stream.wav" | "$cli" process - - >"$work/piped.wav" 2>"$work/stderr"
    cmp -s "$work/piped.wav" "$work/ref.wav" || { echo "FAIL pipe to pipe ($stream sizes) differs"; cat "$work/stderr"; failures=$((failures + 1)); }
done
cat "$work/unknown.wav" | "$cli" process - "$work/from-pipe.wav" -q && cmp -s "$work/from-pipe.wav" "$work/ref.wav" ||
    { echo "FAIL pipe to file"; failures=$((failures + 1)); }
"$cli" process "$work/song.wav" - -q | cmp -s - "$work/ref.wav" || { echo "FAIL file to pipe"; failures=$((failures + 1)); }
"$cli" process "$work/song.wav" - --format mp3 -q | cmp -s - "$work/ref.mp3" || { echo "FAIL MP3 to pipe"; failures=$((failures + 1)); }
check "not WAV on standard input" 1 "standard input is not a WAV stream" -- sh -c "printf 'hello' | \"$cli\" process - - >/dev/null"
check "standard input into a folder" 2 "is a folder" -- sh -c "\"$cli\" process - \"$work/into\" </dev/null"
# A 24-bit 96 kHz stream, with the sizes a pipe's writer leaves, comes out as the file does.
"$cli" process "$work/hires.wav" "$work/hires-ref.wav" -q || { echo "FAIL 24-bit reference run"; failures=$((failures + 1)); }
for sizes in "4294967295 4294967295" "0 0"; do
    cp "$work/hires.wav" "$work/hires-pipe.wav" && setSizes "$work/hires-pipe.wav" $sizes
    rm -f "$work/hires-piped.wav"
    cat "$work/hires-pipe.wav" | "$cli" process - "$work/hires-piped.wav" -q 2>"$work/stderr" &&
        cmp -s "$work/hires-piped.wav" "$work/hires-ref.wav" ||
        { echo "FAIL 24-bit stream (sizes $sizes)"; cat "$work/stderr"; failures=$((failures + 1)); }
done
# A stream Loudara cannot take is refused from its header, before its sound: this one never ends.
check "six channels on standard input" 1 "^loudara-cli process: standard input: 16-bit PCM, 6 channels at 44100 Hz: Loudara takes mono or stereo$" -- \
    timeout 20 sh -c "{ head -c 44 \"$work/six.wav\"; cat /dev/zero; } | \"$cli\" process - \"$work/six-piped.wav\""
cp "$work/song.wav" "$work/wide.wav" && printf '\x40\x00' | dd of="$work/wide.wav" bs=1 seek=34 conv=notrunc 2>/dev/null
check "unreadable stream" 1 "^loudara-cli process: standard input: a WAV stream of format 0x0001, 64-bit, 2 channels at 44100 Hz that Loudara cannot read (" -- \
    sh -c "cat \"$work/wide.wav\" | \"$cli\" process - \"$work/wide-piped.wav\""
! [ -e "$work/six-piped.wav" ] && ! [ -e "$work/wide-piped.wav" ] && [ -z "$(ls -A "$work/tmp")" ] ||
    { echo "FAIL a refused stream left files: $(ls -A "$work/tmp")"; failures=$((failures + 1)); }

# The progress line goes to a terminal only, and ends at 100 %.
"$cli" process "$work/song.wav" "$work/log.wav" 2>"$work/stderr"
grep -qx "wrote $work/log.wav: .* LUFS, true peak .* dBTP" "$work/stderr" || { echo "FAIL progress bytes in a log:"; od -c "$work/stderr" | head; failures=$((failures + 1)); }
if command -v script >/dev/null; then
    script -qc "\"$cli\" process \"$work/song.wav\" \"$work/tty.wav\"" /dev/null >"$work/tty" </dev/null
    tr '\r' '\n' <"$work/tty" | grep -v '^$' | tail -2 | head -1 | grep -q "^100%  Processed WAV Time : 00:03" ||
        { echo "FAIL progress on a terminal:"; od -c "$work/tty" | tail; failures=$((failures + 1)); }
    script -qc "\"$cli\" process \"$work/song.wav\" -" /dev/null >"$work/tty" </dev/null
    grep -q "standard output is a terminal" "$work/tty" || { echo "FAIL sound to a terminal"; failures=$((failures + 1)); }
fi

# Started from two folders, the tool writes only what it is asked to: nothing of its own there,
# in the program's per-user folders or in the temporary folder.
mkdir "$work/a" "$work/b"
(cd "$work/a" && "$cli" process ../song.wav out.wav -q) && (cd "$work/b" && "$cli" process ../song.wav out.mp3 -q) ||
    { echo "FAIL runs from two folders"; failures=$((failures + 1)); }
[ "$(ls -A "$work/a")" = "out.wav" ] && [ "$(ls -A "$work/b")" = "out.mp3" ] && [ ! -e "$work/data" ] && [ ! -e "$work/config" ] &&
    [ -z "$(ls -A "$work/tmp")" ] || { echo "FAIL files left: $(ls -A "$work/a" "$work/b" "$work/tmp")"; failures=$((failures + 1)); }

# Songs of other kinds at full resolution: 24-bit, FLAC, other rates, float; what is refused.
check "24-bit 96 kHz to WAV" 0 "wrote" -- "$cli" process "$work/hires.wav" "$work/hires-out.wav" --no-normalize
check "probe of the 24-bit output" 0 "hires-out.wav	WAV	Ok	48000	2	384000	00:02	24-bit PCM" -- "$cli" probe "$work/hires-out.wav"
check "24-bit to FLAC" 0 "wrote" -- "$cli" process "$work/hires.wav" "$work/hires.flac"
check "probe of the FLAC" 0 "hires.flac	FLAC	Ok	48000	2	384000	00:02	FLAC 24-bit" -- "$cli" probe "$work/hires.flac"
check "FLAC to float WAV at 44.1 kHz" 0 "wrote" -- "$cli" process "$work/hires.flac" "$work/float.wav" --bits 32f --rate 44100
check "probe of the float WAV" 0 "float.wav	WAV	Ok	44100	2	352800	00:02	32-bit float" -- "$cli" probe "$work/float.wav"
check "float WAV to 16-bit FLAC" 0 "wrote" -- "$cli" process "$work/float.wav" "$work/f16.flac" --bits 16
check "probe of the 16-bit FLAC" 0 "f16.flac	FLAC	Ok	44100	2	352800	00:02	FLAC 16-bit" -- "$cli" probe "$work/f16.flac"
check "FLAC to MP3" 0 "wrote" -- "$cli" process "$work/hires.flac" "$work/hires.mp3"
check "probe of its MP3" 0 "hires.mp3	MP3	Ok	48000	2	" -- "$cli" probe "$work/hires.mp3"
check "a 16-bit WAV made 24-bit" 0 "wrote" -- "$cli" process "$work/song.wav" "$work/song24.wav" --bits 24
check "probe of the 24-bit WAV" 0 "song24.wav	WAV	Ok	44100	2	529200	00:03	24-bit PCM" -- "$cli" probe "$work/song24.wav"
check "into a folder as FLAC" 0 "wrote $work/into/hires.flac" -- "$cli" process "$work/hires.flac" "$work/into"
check "6 channels refused" 1 "six.wav: 16-bit PCM, 6 channels at 44100 Hz: Loudara takes mono or stereo" -- "$cli" process "$work/six.wav" "$work/six-out.wav"
head -c 3000 "$work/hires.flac" >"$work/cut.flac"
check "damaged FLAC" 1 "cut.flac" -- "$cli" process "$work/cut.flac" "$work/flac-out.wav"
check "float FLAC refused" 2 "FLAC holds 16 or 24 bits" -- "$cli" process "$work/hires.wav" "$work/x.flac" --bits 32f
check "bits of an MP3" 2 "--bits goes with WAV or FLAC output" -- "$cli" process "$work/hires.wav" "$work/x.mp3" --bits 24
check "bad bits" 2 "--bits needs 16, 24 or 32f" -- "$cli" process "$work/hires.wav" "$work/x.wav" --bits 20
check "bad rate" 2 "--rate needs a rate" -- "$cli" process "$work/hires.wav" "$work/x.wav" --rate 100
check "MP3 at another rate" 1 "MP3 output is written at 32000, 44100 or 48000 Hz" -- "$cli" process "$work/hires.wav" "$work/x.mp3" --rate 22050
check "MP3 song at 24 bits" 1 "an MP3 song is written as 16-bit WAV or MP3" -- "$cli" process "$work/song.mp3" "$work/x.wav" --bits 24
check "loudness target of a 24-bit song" 0 "wrote $work/hires-16.wav: -16.0[0-9] LUFS, true peak .* dBTP, gain .* dB (target)" -- "$cli" process "$work/hires.wav" "$work/hires-16.wav" --loudness-target -16 --true-peak-limit -0.5
check "report of a 24-bit song" 0 "wrote $work/hires-rep.flac: .* LUFS, true peak .* dBTP" -- "$cli" process "$work/hires.wav" "$work/hires-rep.flac" --report "$work/hires.json"
grep -q '"integratedLufs"' "$work/hires.json" && grep -q '"delivered": "'"$work"'/hires-rep.flac"' "$work/hires.json" || { echo "FAIL report of a 24-bit song"; cat "$work/hires.json"; failures=$((failures + 1)); }
ls "$work" | grep -q "^six-out\|^flac-out\|^x\." && { echo "FAIL a refused output was written"; failures=$((failures + 1)); }

# A link planted by another user in a shared folder, sticky or group-writable (where the kernel's
# link protection does not reach), is never written through: params save and playlist make refuse
# it, naming its owner, and the file it points to keeps its bytes.
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && command -v runuser >/dev/null; then
    shared="$(mktemp -d /tmp/loudara_planted.XXXXXX)"  # outside the test's own 0700 folders
    chmod 755 "$shared"
    mkdir "$shared/sticky" "$shared/station"
    chmod 1777 "$shared/sticky"
    chown "root:$(id -gn nobody)" "$shared/station" && chmod 2775 "$shared/station"
    echo "the victim's bytes" >"$shared/victim"
    for dir in sticky station; do
        runuser -u nobody -- ln -s "$shared/victim" "$shared/$dir/station.ld3"
        runuser -u nobody -- ln -s "$shared/victim" "$shared/$dir/list.plt"
        check "params save through nobody's link ($dir)" 1 "station.ld3 is a symbolic link that belongs to user nobody" -- \
            "$cli" params save "$shared/$dir/station.ld3" --force
        check "playlist make through nobody's link ($dir)" 1 "list.plt is a symbolic link that belongs to user nobody" -- \
            "$cli" playlist make "$shared/$dir/list.plt" "$work/song.wav" --force
    done
    [ "$(cat "$shared/victim")" = "the victim's bytes" ] || { echo "FAIL a planted link's target was overwritten"; failures=$((failures + 1)); }
    rm -rf "$shared"
fi

# Ctrl-C cancels: the part processed so far is delivered as a valid WAV file. The run has a
# terminal (script), so that it shows its progress line, and is interrupted once that line shows.
long=$((60 * 44100 * 4))
{ head -c 40 "$work/song.wav"; le32 "$long"; head -c "$long" /dev/urandom; } >"$work/long.wav"
printf 'RIFF' | dd of="$work/long.wav" bs=1 count=4 conv=notrunc 2>/dev/null
interrupt_on_progress "Processed WAV Time" "$work/tty" "'$cli' process '$work/long.wav' '$work/part.wav' --throttle 40"
[ "$status" -ne -1 ] || echo "FAIL cancel: no progress line within 60 s"
if [ "$status" -ne 130 ] || ! grep -q "cancelled" "$work/tty" || ! "$cli" probe "$work/part.wav" | grep -q "	Ok	"; then
    echo "FAIL cancel: status $status"; cat "$work/tty"; failures=$((failures + 1))
fi
# Ctrl-C while the MP3 is made from the processed sound: nothing is delivered, and the run says so
# (it named a file that was never written). The encoder keeps pace with the throttled chain, so
# that phase only finishes what is left and may end before the signal arrives; a run that ended
# normally is tried again, and a cancel that never takes hold there fails every try.
for _ in 1 2 3 4 5; do
    rm -f "$work/cint.mp3"
    interrupt_on_progress "Converting to MP3" "$work/tty" "'$cli' process '$work/long.wav' '$work/cint.mp3' --throttle 40"
    [ "$status" -eq 0 ] || break
done
if [ "$status" -ne 130 ] || [ -e "$work/cint.mp3" ] || ! grep -q "cancelled, nothing written" "$work/tty"; then
    echo "FAIL cancel while converting to MP3: status $status"; cat "$work/tty"; failures=$((failures + 1))
fi

[ -z "$(ls -A "$work/tmp")" ] || { echo "FAIL temporary files left after a cancel: $(ls -A "$work/tmp")"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "all loudara-cli checks passed"
exit "$failures"
