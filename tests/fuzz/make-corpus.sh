#!/usr/bin/env bash
# Writes the fuzzers' seed inputs into corpus/protocol/ and corpus/reader/, built here as hex
# and converted with xxd. A protocol seed is what a server might send to the fuzz target's bridge
# (thread "fuzz-tid"); a reader seed is such bytes followed by the reads to make of them.
set -euo pipefail
cd "$(dirname "$0")"

byte() { printf '%02x' "$@"; }
short() { printf '%04x' "$1"; }
long() { printf '%08x' "$1"; }
hyper() { printf '%016x' "$1"; }
compressed() { if (($1 < 255)); then byte "$1"; else byte 255; long "$1"; fi; }
text() { printf '%s' "$1" | xxd -p | tr -d '\n'; }
string() { compressed ${#1}; text "$1"; }
# block COUNT BODY: the body as one block of COUNT messages
block() { long $((${#2} / 2)); long "$1"; printf '%s' "$2"; }
raw_seed() { printf '%s' "$2" | xxd -r -p >"corpus/protocol/$1"; }
# seed NAME HEX: the input NAME, opened by the commitChange that ends the handshake
seed() { raw_seed "$1" "$(commit "$(compressed 1; string CurrentContext; byte 0)")$2"; }

input=com.sun.star.io.XInputStream
output=com.sun.star.io.XOutputStream
seekable=com.sun.star.io.XSeekable
context() { byte 0; short 0xFFFF; }  # the null current context

# names TYPE TYPESLOT OID OIDSLOT: the new type, OID and (server's) thread of a long request header
names() { byte 0x96; short "$2"; string "$1"; string "$3"; short "$4"; string srv-tid; short 0; }
request() { byte 0xF8 "$1"; names "$2" "$3" "$4" "$5"; }
to_input() { request "$1" $input 1 "fuzz-tid.XInputStream[0]" 1; }
to_output() { request "$1" $output 2 "fuzz-tid.XOutputStream[0]" 2; }
to_seekable() { request "$1" $seekable 3 "fuzz-tid.XSeekable[0]" 3; }
# commit PROPERTIES: the server's commitChange
commit() { block 1 "$(byte 0xF8 5; names com.sun.star.bridge.XProtocolProperties 0 UrpProtocolProperties 0)$1"; }
# short_request METHOD: a one-byte header for the last target and thread
short_request() { byte "$1"; }
# A release of the last target that asks for a reply.
release_with_reply() { byte 0xC1 0xC0 2; }

# Replies on the client's thread: the first names it, later ones travel on the last thread.
reply_new_tid() { byte 0x88; string fuzz-tid; short 0; }
reply() { byte 0x80; }
loader() { byte 0x96; short 0; string com.sun.star.frame.XComponentLoader; string loader-oid; short 1; }
answer() { block 1 "$(reply_new_tid; loader)"; }

seed reply-interface "$(answer)"
# Protocol property values of each kind the bridge skips, then one it refuses.
raw_seed protocol-properties "$(commit "$(compressed 6; string a; byte 2 1; string b; byte 4; short 7; string c
  byte 6; long 9; string d; byte 11; hyper 1; string e; byte 12; string x; string f; byte 14)")$(answer)"
seed reply-void "$(block 1 "$(reply_new_tid; byte 0)")"
seed reply-exception "$(block 1 "$(byte 0xA8; string fuzz-tid; short 0; byte 0x93; short 0
  string com.sun.star.uno.RuntimeException; string "no loader"; context)")"
seed reply-wrong-interface "$(block 1 "$(reply_new_tid; byte 0x96; short 0; string com.sun.star.uno.XInterface
  string x-oid; short 0xFFFF)")"
raw_seed short-header "$(byte 0 0 0)"
seed block-count-zero "$(block 0 "")$(answer)"
seed cache-index-too-large "$(block 1 "$(byte 0x88; string fuzz-tid; short 257)")"
seed type-index-uncached "$(block 1 "$(reply_new_tid; byte 0x96; short 0xFFFF)")"

# Requests to the servants while the call waits for its answer.
seed input-read "$(block 1 "$(to_input 3; context; long 6)")\
$(block 1 "$(short_request 4; context; long 100)")$(answer)"
seed input-read-negative "$(block 1 "$(to_input 3; context; long 0x80000000)")$(answer)"
seed input-skip-available-close "$(block 1 "$(to_input 5; context; long 0x7FFFFFFF)")\
$(block 1 "$(short_request 6; context)")$(block 1 "$(short_request 5; context; long 0xFFFFFFF0)")\
$(block 1 "$(short_request 7; context)")$(answer)"
seed input-query-seekable "$(block 1 "$(to_input 0; context; byte 0x96; short 4; string $seekable)")\
$(block 1 "$(to_seekable 3; context; hyper 4)")$(block 1 "$(short_request 4; context)")\
$(block 1 "$(short_request 5; context)")$(block 1 "$(short_request 3; context; hyper 99)")\
$(block 1 "$(release_with_reply)")$(answer)"
seed input-query-other "$(block 1 "$(to_input 0; context; byte 0x96; short 4; string com.sun.star.io.XStream)")$(answer)"
seed input-release-twice "$(block 1 "$(to_input 2)")$(block 1 "$(short_request 2)")\
$(block 1 "$(short_request 6; context)")$(answer)"
seed input-unknown-method "$(block 1 "$(to_input 1; context)")$(answer)"
seed input-method-16bit "$(block 1 "$(byte 0xFC; short 6; names $input 1 "fuzz-tid.XInputStream[0]" 1; context)")\
$(block 1 "$(byte 0x40 6; context)")$(answer)"
seed output-write "$(block 1 "$(to_output 3; context; byte 5; text hello)")\
$(block 1 "$(short_request 3; context; byte 0)")$(answer)"
seed output-close-then-write "$(block 1 "$(to_output 5; context)")\
$(block 1 "$(short_request 3; context; byte 3; text abc)")$(block 1 "$(release_with_reply)")$(answer)"
seed two-messages-one-block "$(block 2 "$(to_input 6; context; short_request 7; context)")$(answer)"
seed unknown-object "$(block 1 "$(request 6 $input 1 other-oid 0xFFFF; context)")$(answer)"
seed unknown-object-release "$(block 1 "$(request 2 $input 1 other-oid 0xFFFF)")$(answer)"

# After the call: a request served in the loop, a reply that ends it, then the close of the
# document (queryInterface XCloseable, close, release of both references).
closeable() { byte 0x96; short 5; string com.sun.star.util.XCloseable; string doc-oid; short 4; }
seed serve-then-close "$(answer)$(block 1 "$(to_input 6; context)")$(block 1 "$(reply)")\
$(block 1 "$(reply_new_tid; closeable)")$(block 1 "$(reply)")$(block 1 "$(reply)")$(block 1 "$(reply)")"

# Announced lengths far beyond the bytes that follow: only what arrives may be held.
seed huge-string "$(long 0xFFFFFFF0; long 1; byte 0x88 0xFF; long 0xFFFFFF00; text fuzz-tid)"
seed huge-write "$(long 0xFFFFFFF0; long 1; to_output 3; context; byte 0xFF; long 0xFFFFFF00; text pdf)"

# The reader's seeds: the peer's bytes, the reads to make of them (each a byte, some with an
# argument, taken from the end), the number of those bytes (a short, low byte first), and last
# the size of the pieces in which the peer's bytes arrive (0: none arrive, the reads feed them;
# 255: as many as asked for).
Message=0 Byte=1 Short=2 Long=3 Hyper=4 Compressed=5 String=6 Type=7 HeaderType=8 InterfaceType=9 OID=10
TID=11 CurrentContext=12 BlockIntoSink=13 BlockIntoNothing=14 SkipBlock=15 BlockHeader=16 Feed=17
TouchUnread=18 FeedRepeated=19
# reader_seed NAME PIECE PEER READ...: READ is a byte value, an argument a byte or a short
reader_seed() {
  local name=$1 piece=$2 peer=$3 tape=""
  shift 3
  for read in "$@"; do tape="$(byte "$read")$tape"; done
  printf '%s' "$peer$tape$(byte $(($# & 255)) $(($# >> 8)) "$piece")" | xxd -r -p >"corpus/reader/$name"
}
mkdir -p corpus/reader

reader_seed request-in-pieces 3 "$(block 1 "$(to_input 3; context; long 6)")" \
  $Message $CurrentContext $Long $Message
# The same target again from the caches: a long header naming them by index, then a short one.
reader_seed request-from-caches 255 "$(block 1 "$(to_input 3; context; long 6)")\
$(block 2 "$(byte 0xF8 4; byte 0x16; short 1; string ""; short 1; string ""; short 1; context; short_request 7; context)")" \
  $Message $CurrentContext $Long $Message $CurrentContext $Message $CurrentContext $TouchUnread
reader_seed exception-reply 1 "$(block 1 "$(byte 0xA8; string fuzz-tid; short 0; byte 0x93; short 0
  string com.sun.star.uno.RuntimeException; string "no loader"; context)")$(answer)" \
  $Message $Message $InterfaceType $OID $TID
reader_seed values 7 "$(block 1 "$(reply_new_tid; long 5; hyper 0x0102030405060708; byte 255; long 300; string value)")" \
  $Message $Long $Hyper $Compressed $String $SkipBlock $BlockHeader
reader_seed types 255 "$(block 1 "$(byte 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 0x8C; byte 0x91; short 3; string s
  byte 0x11; short 3; byte 0x94; short 300; byte 0x96; short 0xFFFF)")" \
  $BlockHeader $Type $Type $Type $Type $Type $Type $Type $Type $Type $Type $Type $Type $Type $Type $Type \
  $Type $HeaderType $Type $InterfaceType $Type
reader_seed fed-without-source 0 "$(block 1 "$(to_output 3; context; byte 5; text hello)")" \
  $Feed 8 $BlockHeader $TouchUnread $Feed 200 $Message $CurrentContext $Compressed $TouchUnread \
  $BlockIntoSink 0 5 $Message
reader_seed payload-into-sink 2 "$(block 1 "$(to_output 3; context; byte 5; text hello)")\
$(block 1 "$(short_request 3; context; byte 3; text pdf)")" \
  $Message $CurrentContext $Compressed $BlockIntoSink 0 5 $Message $CurrentContext $Compressed \
  $BlockIntoNothing 0 3 $Message
reader_seed string-over-limit 255 "$(long 0x20000; long 1; byte 0xFF; long 0x10001; text abc)" \
  $BlockHeader $String $Byte $Message
# Nothing fed, and no buffer to take it from.
reader_seed feed-nothing 0 "" $Feed 0 $TouchUnread
# A block's start, then its bytes fed again and again until they fill the buffer: the next
# feeds move the unread bytes to its front, then make it grow.
reader_seed feed-beyond-the-buffer 0 "$(long 0x30000; long 1; byte 0x11)$(printf '%01020d' 0)" \
  $Feed 9 $BlockHeader $Byte $FeedRepeated 255 255 $FeedRepeated 255 3 $BlockIntoNothing 0xFF 0xFF \
  $TouchUnread $BlockIntoSink 0x03 0x00 $TouchUnread

# A multipart seed: the boundary, the backslash and character that end it, the body, and the
# size of the pieces it arrives in (a byte, at the end).
mkdir -p corpus/multipart
multipart_seed() { { printf '%s\\;' "$2"; printf '%b' "$4"; printf "\\x$(printf '%02x' "$3")"; } >"corpus/multipart/$1"; }
disposition='Content-Disposition: form-data; name'
multipart_seed one-character x 0 "a preamble\r\n--x \t\r\n$disposition=a\r\n\r\n1\r\n--x\r\n$disposition=\"f\"; filename=\"a \\\\\"b\\\\\".rtf\"\r\n\r\n--xy\r\n--x-\r\n--x--\r\nan epilogue"
multipart_seed seventy "$(printf '%070d' 0)" 6 "--$(printf '%070d' 0)\r\n$disposition=a\r\n\r\n\r\n--$(printf '%070d' 0)--"
multipart_seed incomplete ab 2 "--ab\r\ncontent-disposition:form-data;name=a\r\n\r\nvalue\r\n--a"
multipart_seed folded-headers q 1 "--q\r\n$disposition=\r\n \"files\"; filename=x\r\nContent-Type: text/plain\r\n\r\n\r\n--q  \r\n\r\n--q--"
