# The release's Installer package under Microsoft's full suite of consistency checks (ICEs, darice.cub),
# as IT departments' packaging pipelines run it: errors fail the job, warnings pass and are kept, with
# every finding, in RESULTS/ice/. Where the runner has no validator, one line says so and why.
param([Parameter(Mandatory)][string]$Artifact, [Parameter(Mandatory)][string]$Results)
Import-Module "$PSScriptRoot/Lane.psm1" -Force
$folder = Join-Path $Results 'ice'
New-Item -ItemType Directory -Force -Path $folder | Out-Null
$installer = Join-Path (Resolve-Path -LiteralPath $Artifact).Path 'installer'
$release = (Get-ChildItem -LiteralPath $installer -Filter '*.msi' | Select-Object -First 1).FullName
# The ICEs run on a copy: a validator may write into the package it is given.
$package = Join-Path $folder (Split-Path -Leaf $release)
Copy-Item -LiteralPath $release -Destination $package

$smoke = if ($env:WIX -and (Test-Path -LiteralPath (Join-Path $env:WIX 'bin' 'smoke.exe'))) { Join-Path $env:WIX 'bin' 'smoke.exe' }
         else { Get-Command -Name 'smoke.exe' -CommandType Application -ErrorAction SilentlyContinue | Select-Object -First 1 -ExpandProperty Source }
$msiVal2Folder = if (${env:ProgramFiles(x86)}) { Join-Path ${env:ProgramFiles(x86)} 'MsiVal2' }
$msiVal2 = if ($msiVal2Folder -and (Test-Path -LiteralPath (Join-Path $msiVal2Folder 'msival2.exe')) -and
               (Test-Path -LiteralPath (Join-Path $msiVal2Folder 'darice.cub'))) { Join-Path $msiVal2Folder 'msival2.exe' }
$command = Get-IceCommand $smoke $msiVal2 $package
if (-not $command.Tool) {
    Set-Content -LiteralPath (Join-Path $folder 'not-run.txt') -Value $command.Reason
    "lane: $($command.Reason)"
    exit 0
}

$run = Invoke-Machine Invoke-Program $command.Program $command.Arguments 1200
Set-Content -LiteralPath (Join-Path $folder 'report.txt') -Value "$($command.Tool) $($command.Arguments -join ' ')`nstatus $($run.Status)`n$($run.Output)"
$findings = @(ConvertFrom-IceReport $run.Output)
ConvertTo-Json -InputObject $findings -Depth 3 | Set-Content -LiteralPath (Join-Path $folder 'findings.json')
foreach ($finding in $findings) { "$($finding.Level) $($finding.Check): $($finding.Text)" }
$verdict = Get-IceVerdict $findings $run.Status $command.Tool $run.Output
if ($verdict) { [Console]::Error.WriteLine("$verdict (all of it: ice/report.txt)"); exit 1 }
$warnings = @($findings | Where-Object Level -eq 'warning').Count
"the package passed Microsoft's consistency checks with $($command.Tool): no error, $warnings warning$(if ($warnings -ne 1) { 's' }) (ice/report.txt)"
