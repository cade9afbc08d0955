# On a failure: the whole desktop as it is now, into RESULTS (a window's own picture leaves the
# WebView2 area blank; the driver keeps the page's own picture beside its lines).
param([Parameter(Mandatory)][string]$Results)
Add-Type -AssemblyName System.Windows.Forms, System.Drawing
New-Item -ItemType Directory -Force -Path $Results | Out-Null
$bounds = [Windows.Forms.SystemInformation]::VirtualScreen
$picture = [Drawing.Bitmap]::new($bounds.Width, $bounds.Height)
$graphics = [Drawing.Graphics]::FromImage($picture)
$graphics.CopyFromScreen($bounds.Location, [Drawing.Point]::Empty, $bounds.Size)
$picture.Save((Join-Path $Results "desktop-$(Get-Date -Format 'HHmmss').png"), [Drawing.Imaging.ImageFormat]::Png)
$graphics.Dispose(); $picture.Dispose()
