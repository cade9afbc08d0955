# The release's Installer package with the real Windows Installer, silently: installed, the installed
# program started (its window as the probe sees it) and closed with status 0, then removed, leaving
# no program behind. This start, the lane's one with the job's own AppData, also shows the profile
# where a person's lands: %AppData%\tessalune.exe. The Installer's logs go to RESULTS/installer.
param([Parameter(Mandatory)][string]$Artifact, [Parameter(Mandatory)][string]$Results)
Import-Module "$PSScriptRoot/Lane.psm1" -Force
$artifact = (Resolve-Path -LiteralPath $Artifact).Path
$logs = Join-Path $Results 'installer'
New-Item -ItemType Directory -Force -Path $logs | Out-Null
$package = (Get-ChildItem -LiteralPath (Join-Path $artifact 'installer') -Filter '*.msi' | Select-Object -First 1).FullName
$program = Join-Path $env:ProgramFiles 'Tessalune\tessalune.exe'
$probe = Join-Path $artifact 'tests/bin/probe.exe'
$profileFolder = Join-Path $env:APPDATA 'tessalune.exe'

function Invoke-Installer([string]$Action, [string]$Log) {
    (Invoke-Machine Invoke-Program msiexec.exe @($Action, $package, '/qn', '/norestart', '/l*v', (Join-Path $logs $Log)) 600).Status
}

$failure = $null
$installed = $false
try {
    $status = Invoke-Installer '/i' 'install.log'
    $installed = $status -eq 0
    if (-not $installed) { throw "the package did not install silently: msiexec status $status (see installer/install.log)" }
    if (-not (Test-Path -LiteralPath $program)) { throw "installed, but $program is not there" }
    $hadProfile = Test-Path -LiteralPath $profileFolder
    $running = Invoke-Machine Start-Program $program @() (Join-Path $logs 'program.out') (Join-Path $logs 'program.err')
    $window = Invoke-Machine Invoke-Program $probe @('window', 'webview', '60000', 'caption=Tessalune') 90
    if ($window.Status) { throw "the installed program showed no Tessalune window: $($window.Output)" }
    Invoke-Machine Invoke-Program $probe @('close', 'webview') 60 | Out-Null
    if (-not (Invoke-Machine Wait-Program $running 30)) { Invoke-Machine Stop-Program $running; throw 'the installed program did not end after its window closed' }
    if ($running.ExitCode) { throw "the installed program ended with status $($running.ExitCode) after a close" }
    if (-not (Test-Path -LiteralPath (Join-Path $profileFolder 'EBWebView'))) { throw "the profile is not in $profileFolder\EBWebView$(if ($hadProfile) { ' (the folder was there before)' })" }
} catch { $failure = $_.Exception.Message }
if ($installed) {
    $status = Invoke-Installer '/x' 'remove.log'
    if ($status) { $failure = $failure ?? "the package did not remove silently: msiexec status $status (see installer/remove.log)" }
    elseif (Test-Path -LiteralPath $program) { $failure = $failure ?? "removed, but $program is still there" }
}
if ($failure) { [Console]::Error.WriteLine("lane: Installer package: $failure; WebView2 Runtime $((Get-MachineFacts).runtimeVersion)"); exit 1 }
"installed, started (its profile in $profileFolder), closed with status 0 and removed, silently"
