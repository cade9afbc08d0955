# The release's Installer package with the real Windows Installer, silently: installed, the installed
# program started (its window as the probe sees it) and closed with status 0, then removed, leaving
# no program behind. The Installer's logs go to RESULTS/installer.
param([Parameter(Mandatory)][string]$Artifact, [Parameter(Mandatory)][string]$Results)
$artifact = (Resolve-Path $Artifact).Path
$logs = Join-Path $Results 'installer'
New-Item -ItemType Directory -Force -Path $logs | Out-Null
$package = (Get-ChildItem (Join-Path $artifact 'installer/*.msi') | Select-Object -First 1).FullName
$program = Join-Path $env:ProgramFiles 'Tessalune\tessalune.exe'
$probe = Join-Path $artifact 'tests/bin/probe.exe'

function Invoke-Installer([string]$Action, [string]$Log) {
    $run = Start-Process msiexec.exe -Wait -PassThru -ArgumentList @($Action, "`"$package`"", '/qn', '/norestart', '/l*v', "`"$(Join-Path $logs $Log)`"")
    $run.ExitCode
}

$failure = $null
$installed = $false
try {
    $status = Invoke-Installer '/i' 'install.log'
    $installed = $status -eq 0
    if (-not $installed) { throw "the package did not install silently: msiexec status $status (see installer/install.log)" }
    if (-not (Test-Path $program)) { throw "installed, but $program is not there" }
    $running = Start-Process -FilePath $program -PassThru
    $window = & $probe window webview 60000 caption=Tessalune
    if ($LASTEXITCODE) { throw "the installed program showed no Tessalune window: $window" }
    & $probe close webview | Out-Null
    if (-not $running.WaitForExit(30000)) { $running.Kill(); throw 'the installed program did not end after its window closed' }
    if ($running.ExitCode) { throw "the installed program ended with status $($running.ExitCode) after a close" }
} catch { $failure = $_.Exception.Message }
if ($installed) {
    $status = Invoke-Installer '/x' 'remove.log'
    if ($status) { $failure = $failure ?? "the package did not remove silently: msiexec status $status (see installer/remove.log)" }
    elseif (Test-Path $program) { $failure = $failure ?? "removed, but $program is still there" }
}
if ($failure) { [Console]::Error.WriteLine("lane: Installer package: $failure"); exit 1 }
'installed, started, closed with status 0 and removed, silently'
