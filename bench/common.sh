# Shell functions the benchmark scripts share (sourced from the repository's
# top folder).

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Replaces what lies between <!-- NAME:begin --> and <!-- NAME:end --> in
# README.md (in the current folder) with the file's lines.
update_readme_section() { # name file
  awk -v file="$2" -v begin="<!-- $1:begin -->" -v end="<!-- $1:end -->" '
    index($0, begin) { print; while ((getline line < file) > 0) print line; skip = 1; next }
    index($0, end) { skip = 0 }
    !skip { print }
  ' README.md >README.md.new
  mv README.md.new README.md
  echo "README.md updated" >&2
}
