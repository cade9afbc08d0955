# Sums a GNU ld link map's input sections by where they came from: with by=archive, the archive or
# object file ("libstdc++.a", "main.cpp.obj"); with by=member, the archive member
# ("libstdc++.a(cp-demangle.o)"). Only sections loaded into memory count; debug sections don't.
# Prints "BYTES ORIGIN" lines, unsorted.
function hex(text,   value, i) {
  value = 0
  for (i = 3; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
  return value
}
function origin(file) {
  if (by == "member" && match(file, /[^\/]*\.a\(.*/)) return substr(file, RSTART, RLENGTH)
  if (match(file, /[^\/]*\.a\(/)) return substr(file, RSTART, RLENGTH - 1)
  sub(/.*\//, "", file)
  return file
}
function add(size, file) { if (loaded && file != "") total[origin(file)] += hex(size) }
/^Linker script and memory map/ { on = 1; next }
!on { next }
# An output section: ".text 0xADDRESS 0xSIZE"; the debug ones are named ".debug_*" or "/NUMBER".
/^[^ ]/ { loaded = NF >= 3 && $1 !~ /^(\.debug|\/)/; pending = 0; next }
# An input section: " .text.name 0xADDRESS 0xSIZE FILE", or its name alone with the rest on the
# next line when the name is long.
/^ [^ ]/ {
  if (NF >= 4 && $2 ~ /^0x/ && $3 ~ /^0x/) add($3, $4)
  else pending = NF == 1
  next
}
pending && NF >= 3 && $1 ~ /^0x/ && $2 ~ /^0x/ { add($2, $3) }
{ pending = 0 }
END { for (o in total) if (total[o] > 0) printf "%d %s\n", total[o], o }
