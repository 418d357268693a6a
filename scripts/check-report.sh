# PASS/FAIL reporting shared by the test scripts that run a list of checks
# (sourced, not run): report each check, then finish with the summary line
# "N passed, M failed" and the verdict as the exit status.
passed=0
failed=0

# Prints one check's outcome; a non-empty second argument is the failure.
report() {
  if [[ -z $2 ]]; then
    echo "PASS $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1: $2"
    failed=$((failed + 1))
  fi
}

# Prints the summary line and exits with the verdict.
finish() {
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit
}
