# The Windows-side tests, natively: the artifact's manifest made into a CTest file of its own and run,
# with JUnit results in RESULTS/windows-tests.xml.
param([Parameter(Mandatory)][string]$Artifact, [Parameter(Mandatory)][string]$Results)
Import-Module "$PSScriptRoot/Lane.psm1" -Force
$tests = (Resolve-Path -LiteralPath (Join-Path $Artifact 'tests')).Path
$manifest = Get-Content -Raw -LiteralPath (Join-Path $tests 'manifest.json') | ConvertFrom-Json
$project = Join-Path $Results 'windows-tests'
New-Item -ItemType Directory -Force -Path $project | Out-Null
Set-Content -LiteralPath (Join-Path $project 'CTestTestfile.cmake') -Value (ConvertTo-CTestFile $manifest $tests)
foreach ($left in $manifest.leftOut) { "left out: $($left.name): $($left.reason)" }
$run = Invoke-Machine Invoke-Program ctest @('--test-dir', $project, '-j2', '--output-on-failure', '--output-junit', (Join-Path $Results 'windows-tests.xml')) -Show
exit $run.Status
