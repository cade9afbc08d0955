# The Windows job's first step: every call the lane makes into Windows (Windows.psm1), against this
# machine, under a scratch key, a scratch file beside the hosts file and a certificate of its own,
# before any step leans on them. A call that misbehaves fails the step with one line naming it.
param([Parameter(Mandatory)][string]$Results)
Import-Module "$PSScriptRoot/Lane.psm1" -Force
$folder = Join-Path $Results 'self-check'
New-Item -ItemType Directory -Force -Path $folder | Out-Null
$scratch = [guid]::NewGuid().ToString('N')
try {
    Test-WindowsCalls "HKLM:\Software\Tessalune lane self-check [*] $scratch" `
        "$env:SystemRoot\System32\drivers\etc\tessalune-lane [self-check] $scratch" $folder
} catch {
    $runtime = try { (Get-MachineFacts).runtimeVersion } catch { 'unknown (the registry read failed)' }
    foreach ($line in $_.Exception.Message -split "`n") { [Console]::Error.WriteLine("$line; WebView2 Runtime $runtime") }
    exit 1
}
