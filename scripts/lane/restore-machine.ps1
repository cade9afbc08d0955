# The Windows job's last step, failed or not: undoes every change the job wrote in its journal
# (policy values, hosts lines, the certificate), then reads the policy back.
param([Parameter(Mandatory)][string]$Results)
Import-Module "$PSScriptRoot/Lane.psm1" -Force
Undo-LaneChanges (Join-Path $Results 'changes.jsonl') "$env:SystemRoot\System32\drivers\etc\hosts"
"after: $(Get-PolicyReadBack)"
