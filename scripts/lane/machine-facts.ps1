# The Windows job's first step: what the machine is, into the log and RESULTS/machine.json. A machine
# without the WebView2 Runtime, or with one too old, fails the job here with one line.
param([Parameter(Mandatory)][string]$Results)
Import-Module "$PSScriptRoot/Lane.psm1" -Force
try {
    New-Item -ItemType Directory -Force -Path $Results | Out-Null
    $facts = Get-MachineFacts
    $facts.windows = [Environment]::OSVersion.VersionString
    $facts | ConvertTo-Json | Set-Content -LiteralPath (Join-Path $Results 'machine.json')
    foreach ($name in $facts.Keys) { "${name}: $($facts[$name])" }
    Assert-Runtime $facts.runtimeVersion
} catch {
    [Console]::Error.WriteLine($_.Exception.Message)
    exit 1
}
