# Gives the program's page the focus as a person would: its window brought to the front and clicked
# in the middle. The real-engine driver runs it once the window is there. One line and status 1 when
# it could not.
param([string]$Class = 'webview')
Import-Module "$PSScriptRoot/Lane.psm1" -Force
$problem = Invoke-Machine Set-WindowFocus $Class
if ($problem) { [Console]::Error.WriteLine($problem); exit 1 }
