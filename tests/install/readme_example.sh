# The README's host example, for the install checks to build as it stands:
# each file and command block follows a line "<!-- example: NAME -->".
#   readme_example NAME README     prints the block
#   expect_tone OUTPUT LABEL       the example's output: eight quarters of
#                                  a second, both channels sounding
readme_example() {
  awk -v mark="<!-- example: $1 -->" '$0 == mark {f = 1; next} f == 1 && /^```/ {f = 2; next}
    f == 2 && /^```/ {exit} f == 2 {print}' "$2"
}
expect_tone() {
  local lines
  lines=$(grep -cE '^ *[0-9.]+ s  left 0\.[0-9]{3}  right 0\.[0-9]{3}$' "$1" || true)
  [ "$lines" -eq 8 ] || { cat "$1" >&2; echo "FAIL: $2: expected eight quarters of output" >&2; return 1; }
}
# Writes the example's files and the commands of one way (pkg-config,
# cmake) into DIR, then runs them there.
build_and_run_example() {
  local way=$1 dir=$2 readme=$3 name
  for name in main.cpp CMakeLists.txt "$way"; do
    [ -n "$(readme_example "$name" "$readme")" ] || { echo "FAIL: README has no block '$name'" >&2; return 1; }
  done
  mkdir -p "$dir"
  readme_example main.cpp "$readme" >"$dir/main.cpp"
  readme_example CMakeLists.txt "$readme" >"$dir/CMakeLists.txt"
  readme_example "$way" "$readme" >"$dir/commands.sh"
  (cd "$dir" && bash -e commands.sh) >"$dir/out" 2>"$dir/err" ||
    { cat "$dir/err" >&2; echo "FAIL: the README's example through $way" >&2; return 1; }
  expect_tone "$dir/out" "$way"
}
