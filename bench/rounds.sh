# Interleaved rounds of a pair of commands, for the benchmark scripts, which
# source this file. Each round times both commands with hyperfine (which of
# them goes first alternates), the clipboard offered afresh before every
# run; the ratio of their medians is taken per round, and the median of the
# rounds' ratios is printed with its quartiles and range, which say how
# noisy the machine was meanwhile.
#
# Set `rounds`, `runs` (per command and round) and `results` (a directory
# that the commands' user may write to) first.

# rounds NAME PREFIX PREPARE NAME_A CMD_A NAME_B CMD_B [HYPERFINE OPTIONS]
#   PREFIX runs hyperfine (an environment and a user, word-split).
rounds() {
  local name=$1 prefix=$2 prepare=$3 a=$4 cmd_a=$5 b=$6 cmd_b=$7 i
  shift 7
  for i in $(seq "$rounds"); do
    local order=(-n "$a" "$cmd_a" -n "$b" "$cmd_b")
    [ $((i % 2)) = 0 ] && order=(-n "$b" "$cmd_b" -n "$a" "$cmd_a")
    $prefix hyperfine --style none --warmup 1 --runs "$runs" --prepare "$prepare" "$@" \
      "${order[@]}" --export-json "$results/$name.$i.json" >/dev/null
  done
  python3 - "$name" "$a" "$b" "$results/$name".*.json <<'PY'
import json, statistics, sys
name, a, b, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
ratios, times = [], {a: [], b: []}
for f in files:
    medians = {r["command"]: r["median"] for r in json.load(open(f))["results"]}
    ratios.append(medians[a] / medians[b])
    for k in times:
        times[k].append(medians[k])
q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
print(f"{name}: {a} {statistics.median(times[a])*1e3:.3f} ms, {b} "
      f"{statistics.median(times[b])*1e3:.3f} ms (medians of the rounds' medians); "
      f"{a} / {b} = {statistics.median(ratios):.3f} (quartiles {q[0]:.3f}-{q[2]:.3f}, "
      f"range {min(ratios):.3f}-{max(ratios):.3f}, {len(ratios)} rounds)")
PY
}
