# Turns a --help text into roff for the manual page: option lines into
# tagged paragraphs (.TP), the examples into one tagged paragraph each (the
# command, then what it does), other text into paragraphs.
#   awk -v only=examples -f help_to_roff.awk   the examples alone
function esc(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    sub(/^[.']/, "\\\\&&", s)
    return s
}
# (mawk has no {m,n} in its patterns.)
function indent() { match($0, /^ */); return RLENGTH }
function flush() {
    if (tag != "") {
        print ".TP"
        print "\\fB" esc(tag) "\\fR"
        if (text != "") print esc(text)
    } else if (text != "" && !(only == "examples" && !in_examples)) {
        print ".PP"
        print esc(text)
    }
    tag = ""; text = ""
}
BEGIN { in_examples = 0 }
/^$/ { flush(); next }
/^[A-Z][A-Za-z ]*:$/ {
    flush()
    in_examples = ($0 == "Examples:")
    if (only != "examples") print ".SS " esc(substr($0, 1, length($0) - 1))
    next
}
in_examples && indent() == 2 {
    line = substr($0, 3)
    if (tag != "" && tag ~ /[|\\]$/) { sub(/ *\\$/, "", tag); tag = tag " " line; next }
    flush(); tag = line; next
}
in_examples && indent() > 2 {
    line = $0; sub(/^ +/, "", line)
    if (tag ~ /[|\\]$/) { sub(/ *\\$/, "", tag); tag = tag " " line } else { text = text (text == "" ? "" : " ") line }
    next
}
only == "examples" { next }
indent() <= 6 && /^ +-/ {
    flush()
    line = $0; sub(/^ +/, "", line)
    if (match(line, /   +/)) { tag = substr(line, 1, RSTART - 1); text = substr(line, RSTART + RLENGTH) }
    else { tag = line; text = "" }
    next
}
indent() >= 8 && tag != "" {
    line = $0; sub(/^ +/, "", line); text = text (text == "" ? "" : " ") line; next
}
{ line = $0; sub(/^ +/, "", line); text = text (text == "" ? "" : " ") line }
END { flush() }
